// Reading the configuration file with toml++ and checking it against the key tables.
#include "ui/config_file.h"

#include <platform/files.h>

#include "bridges/bridge_profile.h"

#include <toml++/toml.h>

#include <grp.h>
#include <sys/stat.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace config {
namespace {

// The checks below share one convention with Take: an empty result accepts the text, anything else
// is the complaint that follows the key in the error. MQTT reserves '+' and '#' for subscription
// filters, so a prefix may not hold them. '/' is allowed here, so a prefix can span levels:
// "home/boat" passes, "home/#" does not.
std::string NoMqttWildcards(const std::string &text) {
    return text.find_first_of("+#") != std::string::npos ? "may not hold '+' or '#'" : "";
}

// Stricter than NoMqttWildcards: a '/' would split the name into two topic levels, so "anna/phone"
// is refused here though it would pass as a prefix.
std::string OneTopicLevel(const std::string &text) {
    return text.find_first_of("/+#") != std::string::npos ? "may not hold '/', '+' or '#'" : "";
}

// Case and a trailing colon are free: "COM7", "com7" and "COM7:" pass. "COM10" fails because its
// fifth character is not ':'. The size test comes first, so text[3] and text[4] are read only when
// they exist.
std::string PortName(const std::string &text) {
    if (text.size() >= 4 && strncasecmp(text.c_str(), "COM", 3) == 0 && text[3] >= '0' &&
        text[3] <= '9' && (text.size() == 4 || (text.size() == 5 && text[4] == ':')))
        return "";
    return "must be a port name, COM0 to COM9";
}

// Unlike key names, the kind must be in lower case: ReadBridges compares the stored text with
// "tcp" and "pty" exactly, so a "PTY" let through here would miss its checks there.
std::string BridgeKind(const std::string &text) {
    return text == "tcp" || text == "pty" ? "" : "must be \"tcp\" or \"pty\"";
}

// Looks the name up in the host's group database while the file is read, so the same file can pass
// on one machine and be refused on another. The name is stored, not the group's number.
std::string KnownGroup(const std::string &text) {
    return getgrnam(text.c_str()) ? "" : "names no group of this system";
}

// Accepts host paths only. A device path starting with '\' fails here, while a kPath key takes
// either form.
std::string AbsolutePath(const std::string &text) {
    return !text.empty() && text[0] == '/' ? "" : "must be an absolute path";
}

// A bridge's profile, checked by the device manager's own readers of it.
std::string Talker(const std::string &text) {
    bridges::Profile profile;
    std::string error;
    return bridges::ParseTalker(text, &profile, &error) ? "" : error;
}

// Serves both Sentences and Drop. As in Talker and Baud, the parsed result is thrown away and the
// file's own text is what gets stored; the parser's error text becomes the complaint, so it must
// be filled whenever parsing fails.
std::string SentenceList(const std::string &text) {
    bridges::SentenceTypes types;
    std::string error;
    return bridges::ParseSentenceList(text, &types, &error) ? "" : error;
}

// Take hands this the number as decimal text, after the table's range of 1 to 4000000 has been
// checked, so ParseBaud only narrows that range further.
std::string Baud(const std::string &text) {
    uint32_t baud = 0;
    std::string error;
    return bridges::ParseBaud(text, &baud, &error) ? "" : error;
}

// Top-level keys: the profile's section "global".
const KeySpec kGlobalKeys[] = {
    {"AnyTalker", L"AnyTalker", Kind::kBool, 0, 1, nullptr},
    {"WakeOnData", L"WakeOnData", Kind::kBool, 0, 1, nullptr},
};

// [mqtt]: the profile's section "mqtt", read by the MQTT plug-in.
const KeySpec kMqttKeys[] = {
    {"Host", L"Host", Kind::kText, 0, 255, nullptr},
    {"Port", L"Port", Kind::kInteger, 1, 65535, nullptr},
    {"Tls", L"Tls", Kind::kBool, 0, 1, nullptr},
    {"CaFile", L"CaFile", Kind::kPath, 0, 1024, nullptr},
    {"User", L"User", Kind::kText, 0, 255, nullptr},
    {"Password", L"Password", Kind::kText, 0, 255, nullptr},
    {"ClientId", L"ClientId", Kind::kText, 1, 255, nullptr},
    {"Prefix", L"Prefix", Kind::kText, 1, 200, NoMqttWildcards},
    {"Qos", L"Qos", Kind::kInteger, 0, 1, nullptr},
    {"KeepAlive", L"KeepAlive", Kind::kInteger, 5, 65535, nullptr},
    {"Nmea", L"Nmea", Kind::kBool, 0, 1, nullptr},
    {"OwnTracks", L"OwnTracks", Kind::kBool, 0, 1, nullptr},
    {"OwnTracksUser", L"OwnTracksUser", Kind::kText, 1, 200, OneTopicLevel},
    {"OwnTracksDevice", L"OwnTracksDevice", Kind::kText, 1, 200, OneTopicLevel},
    {"Discovery", L"Discovery", Kind::kBool, 0, 1, nullptr},
    {"DiscoveryPrefix", L"DiscoveryPrefix", Kind::kText, 1, 200, NoMqttWildcards},
};

// [bridges.NAME]: HKLM\Drivers\Bridges\NAME, run by the device manager.
const KeySpec kBridgeKeys[] = {
    {"Kind", L"Kind", Kind::kText, 1, 16, BridgeKind},
    {"Port", L"Port", Kind::kText, 1, 16, PortName},
    {"Listen", L"Listen", Kind::kText, 1, 64, nullptr},
    {"Link", L"Link", Kind::kText, 1, 1024, AbsolutePath},
    {"Mode", L"Mode", Kind::kOctal, 0, 0777, nullptr},
    {"Group", L"Group", Kind::kText, 1, 64, KnownGroup},
    {"Talker", L"Talker", Kind::kText, 1, 2, Talker},
    {"Sentences", L"Sentences", Kind::kText, 1, 255, SentenceList},
    {"Drop", L"Drop", Kind::kText, 1, 255, SentenceList},
    {"Rate", L"RateMs", Kind::kSeconds, 1, 86400000, nullptr},
    {"Baud", L"Baud", Kind::kInteger, 1, 4000000, Baud},
};

// Plain names rather than KeySpec rows, because most of these keys fill Config::source instead of
// a registry value. A new key needs its name here and a branch in ReadSource; the array's order is
// also the order shown in the unknown-key message.
const char *const kSourceKeys[] = {"Serial", "Udp",    "Replay", "Modem", "None", "Port",
                                   "Baud",   "Number", "Init",   "Dtr",   "Rts"};
const char *const kLogKeys[] = {"Folder", "Record"};
const char *const kUdpKeys[] = {"Host", "Port"};

// Compares without regard to case. The lengths are compared first because a string_view need not
// end in a NUL, and because strncasecmp over a.size() characters alone would let "Po" match
// "Port".
bool Same(std::string_view a, const char *b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Walks the parsed tree once and fills the caller's Config as it goes, stopping at the first
// fault. Every reading method returns false after Fail has set error_, and callers pass that false
// straight up. Values taken before the fault stay in *config_, so ReadConfigText has to clear it.
// The Config is borrowed and must outlive the reader.
class Reader {
public:
    Reader(const std::string &path, Config *config) : path_(path), config_(config) {}

    // The first fault found, "FILE:LINE: KEY: what"; false then.
    bool Fail(const toml::node &node, const std::string &key, const std::string &what) {
        // The line comes from the node passed in, so callers hand over the node nearest the
        // mistake: the value for a bad value, the whole entry or section for something missing.
        // Returning false lets them write "return Fail(...)".
        error_ = path_ + ":" + std::to_string(node.source().begin.line) + ": " + key + ": " + what;
        return false;
    }
    const std::string &Error() const { return error_; }

    bool ReadAll(const toml::table &root);

private:
    // The table is taken as a reference to an array so that N is deduced and no count can go
    // stale. The result points into that table, which must therefore outlive its use; the tables
    // passed here are static.
    template <size_t N> const KeySpec *Find(const KeySpec (&table)[N], std::string_view key) {
        for (const KeySpec &spec : table)
            if (Same(key, spec.name))
                return &spec;
        return nullptr;
    }
    template <size_t N> static std::string Names(const KeySpec (&table)[N]) {
        std::string names;
        for (const KeySpec &spec : table)
            names += (names.empty() ? "" : ", ") + std::string(spec.name);
        return names;
    }
    template <size_t N> static std::string Names(const char *const (&table)[N]) {
        std::string names;
        for (const char *name : table)
            names += (names.empty() ? "" : ", ") + std::string(name);
        return names;
    }
    template <size_t N> static bool Known(const char *const (&table)[N], std::string_view key) {
        for (const char *name : table)
            if (Same(key, name))
                return true;
        return false;
    }

    // The key is shown as the file spells it, the known names as the tables spell them.
    bool Unknown(const toml::node &node, const std::string &key, const std::string &names) {
        return Fail(node, key, "unknown key (known here: " + names + ")");
    }

    // One value by its spec into *value.
    bool Take(const toml::node &node, const std::string &key, const KeySpec &spec, Value *value);
    template <size_t N>
    bool TakeTable(const toml::table &table, const std::string &prefix, HKEY root,
                   const std::wstring &registryKey, const KeySpec (&specs)[N]);

    bool Integer(const toml::node &node, const std::string &key, long long low, long long high,
                 int *out) {
        // value<int64_t>() also converts a whole floating-point value such as 80.0, so
        // is_integer() is what refuses it. The range is tested on 64 bits before the cast to int;
        // callers must keep low and high within int for that cast to keep the number.
        auto number = node.value<int64_t>();
        if (!node.is_integer() || !number || *number < low || *number > high)
            return Fail(node, key,
                        "must be an integer from " + std::to_string(low) + " to " +
                            std::to_string(high));
        *out = int(*number);
        return true;
    }
    // Success means a non-empty text. ReadSource relies on that when it looks at the first
    // character without a test of its own.
    bool Text(const toml::node &node, const std::string &key, std::string *out) {
        if (!node.is_string())
            return Fail(node, key, "must be a text in double quotes");
        *out = *node.value<std::string>();
        if (out->empty())
            return Fail(node, key, "may not be empty");
        return true;
    }
    bool Bool(const toml::node &node, const std::string &key, bool *out) {
        // Tested by type, not by conversion, so 1 or "true" is not taken for true.
        if (!node.is_boolean())
            return Fail(node, key, "must be true or false");
        *out = *node.value<bool>();
        return true;
    }

    bool ReadSource(const toml::table &table);
    bool ReadLog(const toml::table &table);
    bool ReadUdp(const toml::array &array);
    bool ReadBridges(const toml::table &table);

    std::string path_;
    Config *config_;
    std::string error_;
};

// Fills kind, name and either number or text; root and key are the caller's. On failure *value may
// be half filled, so callers push it only after true is returned.
bool Reader::Take(const toml::node &node, const std::string &key, const KeySpec &spec,
                  Value *value) {
    value->kind = spec.kind;
    value->name = spec.value;
    switch (spec.kind) {
    case Kind::kBool: {
        bool on = false;
        if (!Bool(node, key, &on))
            return false;
        value->number = on ? 1 : 0;
        return true;
    }
    case Kind::kInteger: {
        int number = 0;
        if (!Integer(node, key, spec.low, spec.high, &number))
            return false;
        // The extra check runs after the range test and sees the number in decimal, because
        // KeySpec has one check signature for texts and numbers.
        if (spec.check) {
            const std::string what = spec.check(std::to_string(number));
            if (!what.empty())
                return Fail(node, key, what);
        }
        value->number = DWORD(number);
        return true;
    }
    case Kind::kSeconds: {
        // -1 stands for a value that is neither integer nor floating point: it becomes -1000 ms,
        // falls below low and gets the same message as a number out of range.
        double seconds = -1;
        if (node.is_integer())
            seconds = double(*node.value<int64_t>());
        else if (node.is_floating_point())
            seconds = *node.value<double>();
        // low and high are milliseconds while the file gives seconds. For Rate (1 to 86400000),
        // 0.5 becomes 500 and passes, 0.0005 becomes 0.5 and is below low, and 0.0025 becomes 2.5,
        // which differs from its truncation 2 and is refused. The range tests stand before the
        // cast so that a huge number never reaches it.
        const double ms = seconds * 1000.0;
        if (ms < double(spec.low) || ms > double(spec.high) || ms != double((long long)ms))
            return Fail(node, key,
                        "must be seconds from " + std::to_string(spec.low / 1000.0).substr(0, 5) +
                            " to " + std::to_string(spec.high / 1000) + ", in whole milliseconds");
        value->number = DWORD(ms);
        return true;
    }
    case Kind::kOctal: {
        // As with seconds, -1 marks anything unusable and fails the range test below, so one
        // message covers a wrong type, bad digits and a number too large.
        long long number = -1;
        if (node.is_integer()) {
            // An integer is taken by its value, whatever base it was written in. 0o660 is 432 and
            // passes; a plain 660 is above 0777, which is 511, and is refused.
            number = *node.value<int64_t>();
        } else if (node.is_string()) {
            const std::string text = *node.value<std::string>();
            // At most four octal digits, so stoll can neither throw nor overflow. "0660" gives
            // 432; "7777" gives 4095, which the range test then refuses.
            if (!text.empty() && text.size() <= 4 &&
                text.find_first_not_of("01234567") == std::string::npos)
                number = std::stoll(text, nullptr, 8);
        }
        if (number < spec.low || number > spec.high)
            return Fail(node, key, "must be octal permissions such as \"0660\" (at most 0777)");
        value->number = DWORD(number);
        return true;
    }
    case Kind::kText:
    case Kind::kPath: {
        if (!node.is_string())
            return Fail(node, key, "must be a text in double quotes");
        value->text = *node.value<std::string>();
        // Lengths are counted in bytes of UTF-8, so an accented letter counts as two or more. A
        // low of 0, as for mqtt.Host, lets a file set an empty text.
        if ((long long)value->text.size() < spec.low)
            return Fail(node, key, value->text.empty() ? "may not be empty" : "is too short");
        if ((long long)value->text.size() > spec.high)
            return Fail(node, key, "is longer than " + std::to_string(spec.high) + " characters");
        if (value->text.find('\0') != std::string::npos)
            return Fail(node, key, "may not hold a NUL");
        // An empty path gets past this when the key's low is 0, as for CaFile; for the log folder
        // low is 1 and the length test has already refused it.
        if (spec.kind == Kind::kPath && !value->text.empty() && value->text[0] != '/' &&
            value->text[0] != '\\')
            return Fail(node, key,
                        "must be an absolute path (/... on the host, \\... on the device)");
        if (spec.check) {
            const std::string what = spec.check(value->text);
            if (!what.empty())
                return Fail(node, key, what);
        }
        return true;
    }
    }
    // Each kind returns from its own case, so this is reached only by a value outside the
    // enumeration. A new Kind needs its own case above.
    return false;
}

// Reads a section whose keys each map to one registry value under a single key. The prefix only
// serves the messages ("mqtt." gives "mqtt.Port"); the registry name comes from the matching row,
// so "port" in the file is still stored as Port.
template <size_t N>
bool Reader::TakeTable(const toml::table &table, const std::string &prefix, HKEY root,
                       const std::wstring &registryKey, const KeySpec (&specs)[N]) {
    // toml++ keeps a table sorted by key, so the values are added, and the first fault is found,
    // in that order rather than in the order of the file's lines.
    for (const auto &[name, node] : table) {
        const std::string key = prefix + std::string(name.str());
        const KeySpec *spec = Find(specs, name.str());
        if (!spec)
            return Unknown(node, key, Names(specs));
        Value value;
        value.root = root;
        value.key = registryKey;
        if (!Take(node, key, *spec, &value))
            return false;
        config_->values.push_back(value);
    }
    return true;
}

// Splits the top level three ways: the four named sections, the udp list, and plain keys looked up
// in kGlobalKeys. The type of a section is tested before it is dereferenced, so "mqtt = 1" gets a
// message of its own.
bool Reader::ReadAll(const toml::table &root) {
    for (const auto &[name, node] : root) {
        const std::string key(name.str());
        if (Same(key, "source") || Same(key, "log") || Same(key, "mqtt") || Same(key, "bridges")) {
            if (!node.is_table())
                return Fail(node, key, "must be a section ([" + key + "])");
            const toml::table &table = *node.as_table();
            bool ok = Same(key, "source") ? ReadSource(table)
                      : Same(key, "log")  ? ReadLog(table)
                      : Same(key, "mqtt")
                          ? TakeTable(table, "mqtt.", HKEY_CURRENT_USER,
                                      std::wstring(kProfileKey) + L"mqtt", kMqttKeys)
                          : ReadBridges(table);
            if (!ok)
                return false;
            continue;
        }
        if (Same(key, "udp")) {
            // ReadUdp dereferences as_table() on each entry without a test, so this check must
            // stay in front of it.
            if (!node.is_array_of_tables())
                return Fail(node, key, "must be a list of outputs ([[udp]])");
            if (!ReadUdp(*node.as_array()))
                return false;
            continue;
        }
        const KeySpec *spec = Find(kGlobalKeys, key);
        if (!spec)
            return Unknown(node, key,
                           Names(kGlobalKeys) + " and the sections [source], [log], [[udp]], "
                                                "[mqtt], [bridges.NAME]");
        Value value;
        value.root = HKEY_CURRENT_USER;
        value.key = std::wstring(kProfileKey) + L"global";
        if (!Take(node, key, *spec, &value))
            return false;
        // The flag records that the key was given, not its value: WakeOnData = false sets it too,
        // which is how an explicit "off" differs from a file that says nothing.
        if (Same(key, "WakeOnData"))
            config_->setsWakeOnData = true;
        config_->values.push_back(value);
    }
    return true;
}

// Goes over the table twice. The first pass finds the single input and its kind; the second reads
// the settings that depend on that kind. One pass would not do, since the sorted order brings Baud
// before Modem or Serial. An empty [source] is accepted and leaves the kind at kUnset.
bool Reader::ReadSource(const toml::table &table) {
    Source &source = config_->source;
    int inputs = 0;
    const toml::node *first = nullptr;
    for (const auto &[name, node] : table) {
        const std::string key = "source." + std::string(name.str());
        const std::string_view n = name.str();
        if (!Known(kSourceKeys, n))
            return Unknown(node, key, Names(kSourceKeys));
        if (Same(n, "Serial") || Same(n, "Modem") || Same(n, "Udp") || Same(n, "Replay") ||
            Same(n, "None")) {
            // first is set whenever an input is counted, so it is never null once the count
            // reaches two. None counts as an input as well: None = true beside Udp is refused.
            if (++inputs > 1)
                return Fail(node, key,
                            "one input only: Serial, Modem, Udp, Replay or None (another is at "
                            "line " +
                                std::to_string(first->source().begin.line) + ")");
            first = &node;
            source.line = int(node.source().begin.line);
        }
        if (Same(n, "Serial") || Same(n, "Modem")) {
            if (!Text(node, key, &source.device))
                return false;
            if (source.device[0] != '/')
                return Fail(node, key, "must be an absolute path such as /dev/serial/by-id/...");
            source.kind = Same(n, "Serial") ? SourceKind::kSerial : SourceKind::kRemote;
        } else if (Same(n, "Udp")) {
            if (!Integer(node, key, 1, 65535, &source.udpPort))
                return false;
            source.kind = SourceKind::kUdp;
        } else if (Same(n, "Replay")) {
            if (!Text(node, key, &source.replay))
                return false;
            if (source.replay[0] != '/' && source.replay[0] != '\\')
                return Fail(node, key, "must be an absolute path");
            source.kind = SourceKind::kReplay;
        } else if (Same(n, "None")) {
            bool none = false;
            if (!Bool(node, key, &none))
                return false;
            // None = false would name no input while looking like a choice, so it is refused
            // rather than ignored.
            if (!none)
                return Fail(node, key, "only None = true means anything (no input)");
            source.kind = SourceKind::kNone;
        }
    }
    // The settings of a port: only with an input that has one.
    const bool hasPort = source.kind == SourceKind::kSerial || source.kind == SourceKind::kRemote;
    // Must stand between the passes: it replaces the default of 4800 for a modem, and a Baud in
    // the file then overrides it in the second pass. A modem with no Baud ends at 115200, one with
    // Baud = 9600 at 9600.
    if (source.kind == SourceKind::kRemote)
        source.baud = 115200;
    for (const auto &[name, node] : table) {
        const std::string key = "source." + std::string(name.str());
        const std::string_view n = name.str();
        const bool portKey = Same(n, "Port") || Same(n, "Baud");
        const bool modemKey =
            Same(n, "Number") || Same(n, "Init") || Same(n, "Dtr") || Same(n, "Rts");
        // Keys that do not fit the input are refused, not skipped: Baud beside Udp fails, and so
        // does Dtr beside Serial. The input keys themselves set neither flag and fall through the
        // chain below untouched.
        if ((portKey && !hasPort) || (modemKey && source.kind != SourceKind::kRemote))
            return Fail(node, key,
                        portKey ? "belongs to a Serial or Modem input"
                                : "belongs to a Modem input");
        // Used by the modem keys only. Port and Baud go into Source and add no registry value
        // here.
        Value value;
        value.root = HKEY_CURRENT_USER;
        value.key = std::wstring(kProfileKey) + L"global";
        if (Same(n, "Port")) {
            if (!Integer(node, key, 0, 9, &source.port))
                return false;
        } else if (Same(n, "Baud")) {
            if (!Integer(node, key, 300, 921600, &source.baud))
                return false;
        } else if (Same(n, "Number")) {
            static const KeySpec spec = {"Number", L"LastNumber", Kind::kText, 1, 64, nullptr};
            if (!Take(node, key, spec, &value))
                return false;
            config_->values.push_back(value);
        } else if (Same(n, "Init")) {
            static const KeySpec spec = {"Init", L"LastInit", Kind::kText, 1, 1024, nullptr};
            if (!Take(node, key, spec, &value))
                return false;
            config_->values.push_back(value);
        } else if (Same(n, "Dtr") || Same(n, "Rts")) {
            static const KeySpec dtr = {"Dtr", L"LastDtr", Kind::kBool, 0, 1, nullptr};
            static const KeySpec rts = {"Rts", L"LastRts", Kind::kBool, 0, 1, nullptr};
            if (!Take(node, key, Same(n, "Dtr") ? dtr : rts, &value))
                return false;
            config_->values.push_back(value);
        }
    }
    if (source.kind == SourceKind::kUnset && !table.empty())
        return Fail(table, "source", "names no input (Serial, Modem, Udp, Replay or None)");
    return true;
}

// Record and Folder are independent and either may be missing. Record goes to Config::record;
// Folder becomes a registry value.
bool Reader::ReadLog(const toml::table &table) {
    for (const auto &[name, node] : table) {
        const std::string key = "log." + std::string(name.str());
        if (!Known(kLogKeys, name.str()))
            return Unknown(node, key, Names(kLogKeys));
        if (Same(name.str(), "Record")) {
            bool on = false;
            if (!Bool(node, key, &on))
                return false;
            // Writes 0 for false, which differs from the initial -1: a file that says "off" can be
            // told from one that leaves the log alone.
            config_->record = on ? 1 : 0;
            continue;
        }
        static const KeySpec folder = {"Folder", L"LogPath", Kind::kPath, 1, 400, nullptr};
        Value value;
        value.root = HKEY_CURRENT_USER;
        value.key = std::wstring(kProfileKey) + L"Global";
        if (!Take(node, key, folder, &value))
            return false;
        // A folder: the log names follow its separator.
        const char separator = value.text[0] == '/' ? '/' : '\\';
        // The separator follows the path's first character: "/var/log" becomes "/var/log/" and
        // "\Logs" becomes "\Logs\", while a path that already ends in it is left as it is. Reading
        // the first and last characters needs a non-empty text, which the folder's low of 1
        // ensures. The limit of 400 was tested before this, so the stored text can be 401 long.
        if (value.text.back() != separator)
            value.text += separator;
        config_->values.push_back(value);
    }
    return true;
}

// Each [[udp]] entry gives one output, added in the order of the list once both of its keys are
// known.
bool Reader::ReadUdp(const toml::array &array) {
    for (const toml::node &entry : array) {
        const toml::table &table = *entry.as_table();
        UdpOutputSpec output;
        for (const auto &[name, node] : table) {
            const std::string key = "udp." + std::string(name.str());
            if (!Known(kUdpKeys, name.str()))
                return Unknown(node, key, Names(kUdpKeys));
            if (Same(name.str(), "Host")) {
                if (!Text(node, key, &output.host))
                    return false;
                if (output.host.size() > 255)
                    return Fail(node, key, "is longer than 255 characters");
            } else if (!Integer(node, key, 1, 65535, &output.port)) {
                return false;
            }
        }
        // The starting values serve as "not given": Text never accepts an empty Host and Integer
        // never accepts port 0, so either one here means the key was missing.
        if (output.host.empty() || output.port == 0)
            return Fail(entry, "udp", "an output needs Host and Port");
        config_->udpOutputs.push_back(output);
    }
    return true;
}

// Checks the name, reads the keys through TakeTable, then tests the rules that span several keys,
// which a single KeySpec cannot express. An empty [bridges] section defines nothing and is
// accepted.
bool Reader::ReadBridges(const toml::table &table) {
    for (const auto &[name, node] : table) {
        const std::string bridge(name.str());
        const std::string key = "bridges." + bridge;
        // The name becomes one level of a registry key, so a '\' in it would open a further level.
        // It is also the key that is replaced whole when the file is applied. Quoted TOML keys can
        // hold almost any character, hence the test.
        bool validName = !bridge.empty() && bridge.size() <= 64;
        for (char c : bridge)
            validName =
                validName && (std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.');
        if (!validName)
            return Fail(node, key, "a bridge's name is 1 to 64 letters, digits, '-', '_' or '.'");
        if (!node.is_table())
            return Fail(node, key, "must be a section ([bridges." + bridge + "])");
        const toml::table &values = *node.as_table();
        // Marks where this bridge's values begin in the shared list. Without it the scan below
        // would also see the Kind, Link or Listen of bridges read earlier.
        const size_t first = config_->values.size();
        if (!TakeTable(values, key + ".", HKEY_LOCAL_MACHINE,
                       std::wstring(kBridgesKey) + std::wstring(bridge.begin(), bridge.end()),
                       kBridgeKeys))
            return false;
        std::string kind, port = "COM7:";
        bool hasListen = false, hasLink = false;
        for (size_t i = first; i < config_->values.size(); ++i) {
            // The names compared are the registry names from kBridgeKeys, so the case used in the
            // file does not matter.
            const Value &v = config_->values[i];
            if (v.name == L"Kind")
                kind = v.text;
            hasListen = hasListen || v.name == L"Listen";
            hasLink = hasLink || v.name == L"Link";
        }
        // Kind cannot be given as an empty text (its low is 1), so an empty string here means the
        // key is absent.
        if (kind.empty())
            return Fail(node, key, "needs Kind = \"tcp\" or \"pty\"");
        // A pty bridge must have Link and may not have Listen; a tcp bridge may not have Link, and
        // its Listen is optional.
        if (kind == "pty" && !hasLink)
            return Fail(node, key, "a pty bridge needs Link");
        if (kind == "tcp" && hasLink)
            return Fail(node, key + ".Link", "belongs to a pty bridge");
        if (kind == "pty" && hasListen)
            return Fail(node, key + ".Listen", "belongs to a tcp bridge");
        // Reached only when the whole section has passed, so each name in this list has its values
        // in config_->values.
        config_->bridges.push_back(bridge);
    }
    return true;
}

} // namespace

// Either *config is filled completely or it is reset to an empty Config and *error is set, so a
// caller never sees part of a refused file. On success *error is left untouched.
bool ReadConfigText(const std::string &text, const std::string &path, Config *config,
                    std::string *error) {
    *config = Config();
    config->path = path;
    toml::table root;
    try {
        // Syntax errors arrive as exceptions and are turned into the same "FILE:LINE:" form that
        // Reader uses, without a key, as there may be none yet.
        root = toml::parse(text, path);
    } catch (const toml::parse_error &fault) {
        *error = path + ":" + std::to_string(fault.source().begin.line) + ": " +
                 std::string(fault.description());
        *config = Config();
        return false;
    }
    Reader reader(path, config);
    if (!reader.ReadAll(root)) {
        *error = reader.Error();
        *config = Config();
        return false;
    }
    return true;
}

bool ReadConfigFile(const std::string &path, Config *config, std::string *error) {
    *config = Config();
    struct stat st;
    // On Linux a folder can be opened for reading and fails only at the read, so it is caught here
    // with a clearer message. When stat itself fails, the code goes on and the open below reports
    // the reason.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + ": is a folder, not a configuration file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    // Tests the file stream, not the text stream. For an empty file the copy sets the fail bit on
    // text only, so the file passes and parses as a configuration that sets nothing.
    if (!in) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    return ReadConfigText(text.str(), path, config, error);
}

std::string DefaultConfigPath() {
    return std::string(PlatformUserConfigFolder()) + "/orbimux/orbimux.conf";
}

} // namespace config
