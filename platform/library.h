// Libraries loaded by name at run time. A plain name ("bios.dll") is looked up in the terminal's folder of
// the running program, then \Windows, then the host folders of KVRIM_LIB_PATH (colon-separated), the host
// program's
// ../lib and its own folder; a name with a backslash is a terminal path. In each folder the file may be named
// as given (terminal folders: without regard to case) or lib<stem>.so; a file that does not load is passed
// over.
#pragma once
#include "platform/text.h"

namespace ce {

class Library {
  public:
    Library() = default;
    explicit Library(WStringView name) { Load(name); }
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Load(WStringView name);  // last error 126 when not found
    bool IsLoaded() const { return handle_ != nullptr; }
    void Free();
    void* Symbol(const char* name) const;  // null (last error 127) when missing
    template <class Fn>
    Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

  private:
    void* handle_ = nullptr;
};

}  // namespace ce
