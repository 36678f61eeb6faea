// The base library offers other programs its interface and nothing else: its dynamic symbol table, as nm
// reads it, holds the members of its three classes, their virtual tables and type information and the two
// conversion functions; whatever else the library is made of stays hidden.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The demangled names of the symbols that the library defines and exports, as `nm -D` lists them.
std::vector<std::string> ExportedSymbols(int& exitCode) {
    const std::string command = "nm -D --defined-only -C '" KVBASE_LIBRARY "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    const int status = pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Each line: value, type letter, name (the name may hold blanks).
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t type = line.find(' ');
        if (type != std::string::npos && line.size() > type + 3) names.push_back(line.substr(type + 3));
    }
    return names;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(KVBaseExports, OnlyTheInterfaceIsExported) {
    int exitCode = -1;
    const std::vector<std::string> symbols = ExportedSymbols(exitCode);
    ASSERT_EQ(exitCode, 0);
    const char* const interfaceStarts[] = {
        "CLanguageSupport::",
        "CLock::",
        "CLockEx::",
        "vtable for C",
        "typeinfo for C",
        "typeinfo name for C",
        "UTF8Decode2BytesUnicode(",
        "BytesUnicodeDecode2UTF8(",
    };
    // What a sanitizer build adds to every library.
    const char* const sanitizerStarts[] = {"__asan",      "___asan", "__odr_asan",
                                           "__sanitizer", "__ubsan", "__tsan"};
    for (const std::string& symbol : symbols) {
        bool allowed = false;
        for (const char* start : interfaceStarts) allowed = allowed || StartsWith(symbol, start);
        for (const char* start : sanitizerStarts) allowed = allowed || StartsWith(symbol, start);
        EXPECT_TRUE(allowed) << "exported but not part of the interface: " << symbol;
    }

    // Each member of the interface, by its name (with "(" where it is a function).
    const char* const interfaceNames[] = {
        "CLanguageSupport::CLanguageSupport(",
        "CLanguageSupport::~CLanguageSupport(",
        "CLanguageSupport::GetLanguageList(",
        "CLanguageSupport::GetLanguageText(",
        "CLanguageSupport::SetLanguage(",
        "CLanguageSupport::UpdateLanguage(",
        "CLock::CLock(",
        "CLock::~CLock(",
        "CLock::Lock(",
        "CLock::Unlock(",
        "CLockEx::CLockEx(",
        "CLockEx::~CLockEx(",
        "CLockEx::Lock(",
        "CLockEx::Unlock(",
        "UTF8Decode2BytesUnicode(",
        "BytesUnicodeDecode2UTF8(",
        "vtable for CLanguageSupport",
        "vtable for CLock",
        "vtable for CLockEx",
        "typeinfo for CLanguageSupport",
        "typeinfo for CLock",
        "typeinfo for CLockEx",
    };
    for (const char* wanted : interfaceNames) {
        bool found = false;
        for (const std::string& symbol : symbols)
            found = found || symbol == wanted ||
                    (StartsWith(symbol, wanted) && wanted[strlen(wanted) - 1] == '(');
        EXPECT_TRUE(found) << "not exported: " << wanted;
    }
}

}  // namespace
