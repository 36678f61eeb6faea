// The registry under the current user, kept in <state>/registry.ini: a section per key path, "name=value"
// lines. Key paths and value names are matched without case; a key exists when it or a key below it has a
// section.
#include "platform/registry.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/host.h"
#include "platform/terminal.h"

namespace ce {
namespace {

// Registry.ini is read whole, parsed into Key records in file order, changed in memory, and
// written back whole through ReplaceFile. Every public function holds registryMutex across its
// load-change-write, so threads of this process don't interleave. Names and data pass through
// Escape on the way out and Unescape on the way in, while key paths are written as they are.
// Lookups scan linearly without case, and the first matching section or value wins.
struct Value {
    WString name;
    WString data;
};

struct Key {
    WString path;
    std::vector<Value> values;
};

std::mutex registryMutex;

WString NormalKey(WStringView key) {
    while (!key.empty() && key.front() == u'\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
    return WString(key);
}

// Line breaks, backslashes, "=" and "[" are escaped so that a name or value stays on its line and in its
// place.
std::string Escape(WStringView text) {
    std::string out;
    // Works on UTF-8 bytes, and multibyte sequences never contain these ASCII bytes, so they pass
    // through unchanged.
    for (char c : ToUtf8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            if (c == '\\' || c == '=' || c == '[') out += '\\';
            out += c;
        }
    }
    return out;
}

// A backslash takes the next byte literally, except n and r, which become line breaks; a lone
// trailing backslash is kept.
WString Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return FromUtf8(out);
}

// Skips the byte after each backslash so that an escaped "=" is not taken for the separator. For
// a\=b=c, the split is at the second "=", giving the name a=b and the data c.
size_t UnescapedEquals(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string_view::npos;
}

// A line wholly in brackets opens a section, and a name=value line joins the latest section or is
// dropped before the first one. Any other line is ignored, and a missing file parses as no keys.
std::vector<Key> Parse(const std::string& text) {
    std::vector<Key> keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Escape puts a backslash before a "[" in a name, so no value line starts with "[" and is
        // taken for a section.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            keys.push_back({FromUtf8(line.substr(1, line.size() - 2)), {}});
        } else if (size_t equals = UnescapedEquals(line); !keys.empty() && equals != std::string_view::npos) {
            keys.back().values.push_back(
                {Unescape(line.substr(0, equals)), Unescape(line.substr(equals + 1))});
        }
    }
    return keys;
}

std::string Serialize(const std::vector<Key>& keys) {
    std::string text;
    for (const Key& key : keys) {
        text += "[" + ToUtf8(key.path) + "]\n";
        for (const Value& value : key.values) text += Escape(value.name) + "=" + Escape(value.data) + "\n";
    }
    return text;
}

std::vector<Key> Load(const std::string& file) {
    return Parse(host::ReadWholeFile(file).value_or(std::string()));
}

// The pointer stays valid only until keys grows.
Key* FindKey(std::vector<Key>& keys, WStringView path) {
    for (Key& key : keys) {
        if (WEqualNoCase(key.path, path)) return &key;
    }
    return nullptr;
}

// Requires a backslash just past the parent's length: Software\A\B is below Software\A, but
// Software\AB is not.
bool IsBelow(WStringView key, WStringView parent) {
    return key.size() > parent.size() && key[parent.size()] == u'\\' &&
           WEqualNoCase(key.substr(0, parent.size()), parent);
}

}  // namespace

namespace host {
// Adds each ";"-separated key not yet present as an empty section, skipping empty entries and
// duplicates. The file is written only when something was added.
void AddProfileRegistryKeys(const std::string& stateDir, std::string_view keyList) {
    std::lock_guard<std::mutex> lock(registryMutex);
    std::string file = stateDir + "/registry.ini";
    std::vector<Key> keys = Load(file);
    bool added = false;
    while (!keyList.empty()) {
        size_t semicolon = keyList.find(';');
        WString key = NormalKey(FromUtf8(keyList.substr(0, semicolon)));
        keyList = semicolon == std::string_view::npos ? std::string_view() : keyList.substr(semicolon + 1);
        if (key.empty() || FindKey(keys, key)) continue;
        keys.push_back({key, {}});
        added = true;
    }
    if (added) ReplaceFile(file, Serialize(keys));
}
}  // namespace host

bool RegistryKeyExists(WStringView key) {
    WString path = NormalKey(key);
    std::string file = StateFile("registry.ini");
    std::lock_guard<std::mutex> lock(registryMutex);
    for (const Key& stored : Load(file)) {
        if (WEqualNoCase(stored.path, path) || IsBelow(stored.path, path)) return true;
    }
    SetLastError(kErrorFileNotFound);
    return false;
}

std::optional<WString> RegistryValue(WStringView key, WStringView name) {
    std::string file = StateFile("registry.ini");
    std::lock_guard<std::mutex> lock(registryMutex);
    std::vector<Key> keys = Load(file);
    // The first value whose name matches without regard to case is returned.
    if (Key* stored = FindKey(keys, NormalKey(key))) {
        for (const Value& value : stored->values) {
            if (WEqualNoCase(value.name, name)) return value.data;
        }
    }
    SetLastError(kErrorFileNotFound);
    return std::nullopt;
}

bool SetRegistryValue(WStringView key, WStringView name, WStringView value) {
    WString path = NormalKey(key);
    if (path.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::string file = StateFile("registry.ini");  // before the lock: the first use may add profile keys
    std::lock_guard<std::mutex> lock(registryMutex);
    std::vector<Key> keys = Load(file);
    Key* stored = FindKey(keys, path);
    if (!stored) {
        keys.push_back({path, {}});
        // The pointer stays valid because keys is not changed again before Serialize.
        stored = &keys.back();
    }
    bool replaced = false;
    // Every value of that name is replaced, so duplicates read from the file all take the new
    // data.
    for (Value& existing : stored->values) {
        if (WEqualNoCase(existing.name, name)) {
            existing.data = WString(value);
            replaced = true;
        }
    }
    if (!replaced) stored->values.push_back({WString(name), WString(value)});
    // On failure the in-memory change is lost and the last error becomes access denied.
    if (!host::ReplaceFile(file, Serialize(keys))) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

bool DeleteRegistryKey(WStringView key) {
    WString path = NormalKey(key);
    std::string file = StateFile("registry.ini");  // before the lock: the first use may add profile keys
    std::lock_guard<std::mutex> lock(registryMutex);
    std::vector<Key> keys = Load(file);
    size_t before = keys.size();
    std::vector<Key> kept;
    // Drops the key and every key below it. When nothing matched, it fails with file not found and
    // writes nothing.
    for (Key& stored : keys) {
        if (!WEqualNoCase(stored.path, path) && !IsBelow(stored.path, path))
            kept.push_back(std::move(stored));
    }
    if (kept.size() == before) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    if (!host::ReplaceFile(file, Serialize(kept))) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

}  // namespace ce
