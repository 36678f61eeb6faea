// A fresh simulated terminal in this test process, as the installer's tests have it, where programs that the
// terminal starts are found in the build and a file may be written into folders that do not exist yet.
#pragma once
#include <stdlib.h>

#include <string>

#include "platform/fs.h"
#include "tests/installer/terminal_fixture.h"

class TerminalFilesTest : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ::setenv("KVRIM_BIN_DIR", KVRIM_BIN_DIR, 1);
    }

    // Writes the file, creating the folders above it first.
    static void WriteFile(ce::WStringView path, std::string_view bytes) {
        std::u16string folder(path.substr(0, path.rfind(u'\\')));
        for (size_t slash = folder.find(u'\\', 1);; slash = folder.find(u'\\', slash + 1)) {
            ce::CreateDirectory(folder.substr(0, slash));
            if (slash == std::u16string::npos) break;
        }
        TerminalTest::WriteFile(path, bytes);
    }
};
