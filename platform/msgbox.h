// Message boxes. A program with windows installs the window layer's box; without one, the box is written to
// the screen transcript and events.log and answered from KVRIM_BOX_ANSWER ("yes", "no", "ok", "cancel").
#pragma once
#include <cstdint>
#include <functional>

#include "platform/text.h"

namespace ce {

constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr uint32_t kMbDefButton2 = 0x100;
constexpr uint32_t kMbSetForeground = 0x10000;
constexpr uint32_t kMbTopmost = 0x40000;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

using MessageBoxHandler = std::function<int(void* owner, WStringView text, WStringView caption, uint32_t type)>;

int MessageBox(void* owner, WStringView text, WStringView caption, uint32_t type);
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace ce
