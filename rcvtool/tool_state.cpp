/*
 * Gives the whole program one shared ToolState, created on first use.
 */
#include "rcvtool/tool_state.h"

namespace rcvtool {

ToolState& State() {
    static ToolState state;
    return state;
}

}  // namespace rcvtool
