// devctl reg get|set|del|list: the registry of the device root from the command line.
// Every argument is checked before the store is touched, so a bad key, type or value
// changes nothing.
#include "commands.h"
#include "reg_format.h"
#include "text.h"

#include <platform/registry.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: devctl reg get KEY [NAME]\n"
    "       devctl reg set KEY NAME (dword:N|sz:TEXT|expand_sz:TEXT|multi_sz:LINES|binary:HEX)\n"
    "       devctl reg del KEY [NAME]\n"
    "       devctl reg list KEY\n"
    "KEY is HKLM\\..., HKCU\\... or HKCR\\...; an empty NAME is the default value.\n"
    "A NAME or VALUE that begins with a dash goes after --.\n";

// A parsed KEY argument. "HKLM\Software\Demo" gives the root HKEY_LOCAL_MACHINE and the path
// "Software\Demo". The root is a predefined handle, so it is not closed after use.
struct KeyPath {
    HKEY root = nullptr;
    std::wstring path; // below the root, possibly empty
    std::string text;  // as given, for messages
};

// Returns the status it is given so that callers can report and leave in one statement. Status 1
// is for failures of the registry, 2 for arguments that are wrong in themselves.
int Fail(const std::string &message, int status = 1) {
    std::fprintf(stderr, "devctl reg: %s\n", message.c_str());
    return status;
}

std::string ErrorText(LSTATUS status) {
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_BUSY:
        return "the registry is busy";
    case ERROR_INVALID_PARAMETER:
        return "invalid name or data";
    default:
        return "error " + std::to_string(status);
    }
}

// Splits at the first backslash and compares the part before it with both spellings of each root,
// in any case. "HKLM" and "HKLM\" both give an empty path, which means the root itself. When no
// root matches, *key is left as it was.
bool ParseKey(const char *text, KeyPath *key) {
    static const struct {
        const char *shortName;
        const char *longName;
        HKEY root;
    } kRoots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    const char *slash = std::strchr(text, '\\');
    std::string root(text, slash ? size_t(slash - text) : std::strlen(text));
    for (const auto &r : kRoots) {
        if (!strcasecmp(root.c_str(), r.shortName) || !strcasecmp(root.c_str(), r.longName)) {
            key->root = r.root;
            key->path = slash ? WideFromUtf8(slash + 1) : std::wstring();
            key->text = text;
            return true;
        }
    }
    return false;
}

int BadKey(const char *text) {
    return Fail("bad key '" + std::string(text) +
                    "': it must start with HKLM\\, HKCU\\ or HKCR\\ (or HKEY_LOCAL_MACHINE\\ ...)",
                2);
}

// Opens an existing key; reports the failure itself.
bool OpenKey(const KeyPath &key, HKEY *opened) {
    // On success the handle belongs to the caller, who must close it. On failure the message is
    // already out, so callers just return 1.
    LSTATUS status = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ, opened);
    if (status != ERROR_SUCCESS) {
        Fail("key '" + key.text + "': " + ErrorText(status));
        return false;
    }
    return true;
}

// Asks for the size first, then for the data. The type is fetched by both calls, so it matches the
// bytes that were read last.
LSTATUS ReadValue(HKEY key, const WCHAR *name, RegValue *value) {
    DWORD size = 0;
    LSTATUS status;
    do { // the value may grow between the two calls when another process writes it
        status = RegQueryValueExW(key, name, nullptr, &value->type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        value->bytes.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &value->type, value->bytes.data(), &size);
    } while (status == ERROR_MORE_DATA);
    // The value may also have shrunk between the calls; size now holds what was really written,
    // and the surplus is cut off.
    value->bytes.resize(size);
    return status;
}

int Get(int argc, char **argv) {
    KeyPath key;
    if (argc < 1 || argc > 2)
        return Fail(kUsage, 2);
    if (!ParseKey(argv[0], &key))
        return BadKey(argv[0]);
    // A missing NAME and an empty one both select the default value.
    std::wstring name = argc > 1 ? WideFromUtf8(argv[1]) : std::wstring();
    HKEY opened = nullptr;
    if (!OpenKey(key, &opened))
        return 1;
    RegValue value;
    LSTATUS status = ReadValue(opened, name.c_str(), &value);
    // Closed before the status is looked at, so that the error path releases the handle as well.
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return Fail("value '" + std::string(argc > 1 ? argv[1] : "") + "' in '" + key.text +
                    "': " + ErrorText(status));
    // Printed without escapes so that the output can be passed to "reg set" as it is; a multi_sz
    // value therefore takes one line per string.
    std::printf("%s\n", FormatRegValue(value, false).c_str());
    return 0;
}

int Set(int argc, char **argv) {
    KeyPath key;
    RegValue value;
    std::string error;
    if (argc != 3)
        return Fail(kUsage, 2);
    if (!ParseKey(argv[0], &key))
        return BadKey(argv[0]);
    // Parsed before RegCreateKeyExW, because that call creates a missing key: a bad value found
    // later would leave an empty key behind.
    if (!ParseRegValue(argv[2], &value, &error))
        return Fail(error, 2);
    std::wstring name = WideFromUtf8(argv[1]);
    HKEY opened = nullptr;
    LSTATUS status = RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail("key '" + key.text + "': " + ErrorText(status));
    status = RegSetValueExW(opened, name.c_str(), 0, value.type, value.bytes.data(),
                            static_cast<DWORD>(value.bytes.size()));
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return Fail("value '" + std::string(argv[1]) + "' in '" + key.text +
                    "': " + ErrorText(status));
    return 0;
}

// The number of arguments decides what goes: KEY alone deletes the key, KEY with a NAME deletes
// one value. An empty NAME still counts, so "reg del KEY ''" removes the default value and keeps
// the key.
int Del(int argc, char **argv) {
    KeyPath key;
    if (argc < 1 || argc > 2)
        return Fail(kUsage, 2);
    if (!ParseKey(argv[0], &key))
        return BadKey(argv[0]);
    if (argc == 1) {
        // "HKLM", "HKLM\" and "HKLM\\" leave nothing but backslashes in the path, and deleting
        // that would be aimed at the root itself.
        if (key.path.find_first_not_of(L'\\') == std::wstring::npos)
            return Fail("'" + key.text + "' is a root key and cannot be deleted", 2);
        LSTATUS status = RegDeleteKeyW(key.root, key.path.c_str());
        return status == ERROR_SUCCESS ? 0 : Fail("key '" + key.text + "': " + ErrorText(status));
    }
    HKEY opened = nullptr;
    if (!OpenKey(key, &opened))
        return 1;
    std::wstring name = WideFromUtf8(argv[1]);
    LSTATUS status = RegDeleteValueW(opened, name.c_str());
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return Fail("value '" + std::string(argv[1]) + "' in '" + key.text +
                    "': " + ErrorText(status));
    return 0;
}

// Subkeys first, one per line ending in a backslash, then "NAME = type:value" lines
// ("(default)" for the unnamed value), in creation order.
int List(int argc, char **argv) {
    KeyPath key;
    if (argc != 1)
        return Fail(kUsage, 2);
    if (!ParseKey(argv[0], &key))
        return BadKey(argv[0]);
    HKEY opened = nullptr;
    if (!OpenKey(key, &opened))
        return 1;
    std::vector<WCHAR> name(16384);
    LSTATUS status = ERROR_SUCCESS;
    for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
        // RegEnumKeyExW takes the buffer's capacity in count and puts the name's length there, so
        // count must be set anew for each call. Otherwise a short name would make the next, longer
        // one fail.
        DWORD count = static_cast<DWORD>(name.size());
        status = RegEnumKeyExW(opened, i, name.data(), &count, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS)
            std::printf("%s\\\n", Utf8FromWide(std::wstring_view(name.data(), count)).c_str());
    }
    // Running out of subkeys is the normal end of the first loop. Resetting the status lets the
    // value loop start, while any real error skips it and is reported after the key is closed.
    if (status == ERROR_NO_MORE_ITEMS)
        status = ERROR_SUCCESS;
    for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
        DWORD count = static_cast<DWORD>(name.size());
        status = RegEnumValueW(opened, i, name.data(), &count, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            break;
        RegValue value;
        // Enumeration is asked for names only; ReadValue then fetches type and data, sized for
        // each value. A failure here ends the listing, after the lines already printed.
        if ((status = ReadValue(opened, name.data(), &value)) != ERROR_SUCCESS)
            break;
        std::string shown =
            count ? Utf8FromWide(std::wstring_view(name.data(), count)) : std::string("(default)");
        // Escaped, unlike in Get, so that a value with line breaks cannot be mistaken for several
        // entries.
        std::printf("%s = %s\n", shown.c_str(), FormatRegValue(value, true).c_str());
    }
    RegCloseKey(opened);
    if (status != ERROR_NO_MORE_ITEMS && status != ERROR_SUCCESS)
        return Fail("key '" + key.text + "': " + ErrorText(status));
    return 0;
}

} // namespace

int RegCommand(int argc, char **argv) {
    static const struct {
        const char *name;
        int (*run)(int, char **);
    } kActions[] = {{"get", Get}, {"set", Set}, {"del", Del}, {"list", List}};
    // Static because help.c_str() is handed to the parser, and the joined text needs to be built
    // only once.
    static const std::string help = std::string(kUsage) + CMDLINE_COMMON_HELP;
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devctl reg", help.c_str()}, {}, argc, argv, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    // These pointers lead into parsed, which therefore has to outlive the action's run.
    std::vector<char *> operands = OperandPointers(parsed);
    int count = int(parsed.operands.size());
    // Guards operands[0] when no action is given. For "reg get KEY NAME" count is 3 and Get
    // receives 2 arguments, with KEY as its argv[0]. No action and an unknown one both fall
    // through to the usage text.
    if (count >= 1)
        for (const auto &action : kActions)
            if (!std::strcmp(operands[0], action.name))
                return action.run(count - 1, operands.data() + 1);
    return Fail(kUsage, 2);
}
