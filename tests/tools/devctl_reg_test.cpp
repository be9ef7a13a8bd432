// devctl reg, run as a program against a test device root and checked through the API.
#include <platform/registry.h>

#include "fixtures/device_root.h"
#include "fixtures/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDevctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";

// Each call is a process of its own, so a value set by one call and seen by the next has passed
// through the stored registry, not through memory.
fixtures::ProgramResult Reg(const std::vector<std::string> &args) {
    std::vector<std::string> all{"reg"};
    all.insert(all.end(), args.begin(), args.end());
    return fixtures::RunProgram(kDevctl, all);
}

// The type and bytes of a value, or type REG_NONE when it cannot be read.
struct Read {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
Read ReadValue(HKEY root, const WCHAR *path, const WCHAR *name) {
    Read r;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return r;
    DWORD size = 0, type = 0;
    // The first query, without a buffer, only asks for the size; the second fetches the bytes.
    // r.type is assigned after both succeed, so a missing key, a missing value or a failed read
    // all leave REG_NONE.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        r.bytes.resize(size);
        if (RegQueryValueExW(key, name, nullptr, &type, r.bytes.data(), &size) == ERROR_SUCCESS)
            r.type = type;
    }
    RegCloseKey(key);
    return r;
}

// Counts by size() rather than up to the first null, so embedded nulls survive, and adds the
// terminator that c_str() guarantees.
std::vector<BYTE> Wide(const std::wstring &text) {
    const BYTE *p = reinterpret_cast<const BYTE *>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(WCHAR));
}

class DevctlReg : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so neither test sees keys the other
    // wrote.
    fixtures::DeviceRoot root_;
};

TEST_F(DevctlReg, SetGetListAndDeleteWorkOnTheDeviceRegistry) {
    const std::string tethrix = "HKLM\\Drivers\\ValdorSoft\\Tethrix";
    const std::string global = "HKCU\\Software\\Valdor Software\\Orbimux\\global";
    // The Orbimux key is spelled with different case in the rows here and in the reads and list
    // below; all must reach the same key. LogPath ends in a backslash and LasInit0 holds line
    // breaks, to show that neither is lost on the way.
    struct Set {
        std::string key, name, value;
    } sets[] = {
        {tethrix, "Index", "dword:7"},
        {tethrix, "Dll", "sz:Tethrix.DLL"},
        {"hkcu\\Software\\Valdor Software\\Orbimux\\Global", "LogPath", "sz:\\My Documents\\GPS\\"},
        {global, "LasInit0", "sz:AT\r\nAT+CBST=7,0,1\r\n"},
        {global, "LastLocal", "dword:-1"},
        {global, "Ports", "multi_sz:COM1\nCOM7"},
        {global, "Blob", "binary:00ff7f"},
        // String types whose bytes no text form stores again: shown byte for byte.
        {"HKCU\\Software\\Odd", "NoList", "hex(7):"},
        {"HKCU\\Software\\Odd", "NoNul", "hex(1):41000000"},
    };
    for (const Set &s : sets) {
        auto r = Reg({"set", s.key, s.name, s.value});
        ASSERT_EQ(0, r.status) << s.name << ": " << r.err;
    }

    // What a program of the device then reads.
    Read index = ReadValue(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix", L"Index");
    EXPECT_EQ(REG_DWORD, index.type);
    // A DWORD is stored low byte first.
    EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), index.bytes);
    Read dll = ReadValue(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix", L"Dll");
    EXPECT_EQ(REG_SZ, dll.type);
    EXPECT_EQ(Wide(L"Tethrix.DLL"), dll.bytes);
    Read logPath =
        ReadValue(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\Global", L"LogPath");
    EXPECT_EQ(Wide(L"\\My Documents\\GPS\\"), logPath.bytes);
    Read ports =
        ReadValue(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\global", L"Ports");
    EXPECT_EQ(REG_MULTI_SZ, ports.type);
    // The explicit length 10 keeps both strings, since a plain literal would end at the first
    // null. Wide then adds one more null, giving the double null that closes a REG_MULTI_SZ list.
    EXPECT_EQ(Wide(std::wstring(L"COM1\0COM7\0", 10)), ports.bytes);

    // get prints the value in the form set takes.
    for (const Set &s : sets) {
        // Everything is expected back as it was given except dword:-1: the same 32 bits are
        // printed unsigned, as 4294967295. Line breaks come out raw here.
        auto r = Reg({"get", s.key, s.name});
        EXPECT_EQ(0, r.status) << r.err;
        std::string expected = s.value == "dword:-1" ? "dword:4294967295" : s.value;
        EXPECT_EQ(expected + "\n", r.out);
    }

    // Unlike get, list escapes line breaks as \r and \n, so each value stays on one line. The
    // values are expected in the order they were set.
    auto list = Reg({"list", "HKCU\\Software\\Valdor Software\\Orbimux\\GLOBAL"});
    EXPECT_EQ(0, list.status);
    EXPECT_EQ("LogPath = sz:\\My Documents\\GPS\\\n"
              "LasInit0 = sz:AT\\r\\nAT+CBST=7,0,1\\r\\n\n"
              "LastLocal = dword:4294967295\n"
              "Ports = multi_sz:COM1\\nCOM7\n"
              "Blob = binary:00ff7f\n",
              list.out);
    // Only direct subkeys are listed, each with a trailing backslash, so Tethrix does not appear.
    // ValdorSoft was never set by name; it came into being with the path to Tethrix.
    EXPECT_EQ("ValdorSoft\\\n", Reg({"list", "HKLM\\Drivers"}).out);

    EXPECT_EQ(0, Reg({"del", global, "Blob"}).status);
    EXPECT_EQ(
        REG_NONE,
        ReadValue(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\global", L"Blob").type);
    // Without a value name, del removes the key itself, here along with the Tethrix key and values
    // below it.
    EXPECT_EQ(0, Reg({"del", "HKLM\\Drivers\\ValdorSoft"}).status);
    EXPECT_EQ("", Reg({"list", "HKLM\\Drivers"}).out);
}

TEST_F(DevctlReg, BadArgumentsAreReportedAndChangeNothing) {
    ASSERT_EQ(0, Reg({"set", "HKCU\\Software\\Target", "Kept", "dword:5"}).status);
    // Snapshot for the comparison after the loop, which shows that no rejected command touched
    // Kept.
    const std::string before = Reg({"list", "HKCU\\Software\\Target"}).out;
    // The two large numbers sit just outside the accepted range: 4294967296 is one more than 32
    // unsigned bits hold, and -2147483649 is one less than the lowest signed value. The qword row
    // names a key that does not exist yet, so a set that created the key before checking the type
    // would leave New behind.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"set", "HKXX\\Software\\Target", "Kept", "dword:1"}, "bad key"},
        {{"set", "Software\\Target", "Kept", "dword:1"}, "bad key"},
        {{"set", "HKCU\\Software\\Target\\New", "Kept", "qword:1"}, "unknown type"},
        {{"set", "HKCU\\Software\\Target", "Kept", "7"}, "no type"},
        {{"set", "HKCU\\Software\\Target", "Kept", "dword:12x"}, "bad dword"},
        {{"set", "HKCU\\Software\\Target", "Kept", "dword:"}, "bad dword"},
        {{"set", "HKCU\\Software\\Target", "Kept", "dword:4294967296"}, "bad dword"},
        {{"set", "HKCU\\Software\\Target", "Kept", "dword:-2147483649"}, "bad dword"},
        {{"set", "HKCU\\Software\\Target", "Kept", "binary:0g"}, "bad hex"},
        {{"set", "HKCU\\Software\\Target", "Kept"}, "usage"},
        {{"get", "HKCU\\Software\\Target\\Missing", "Kept"}, "not found"},
        {{"get", "HKCU\\Software\\Target", "Missing"}, "not found"},
        {{"del", "HKCU\\Software\\Target", "Missing"}, "not found"},
        {{"del", "HKCU\\Software\\Target\\Missing"}, "not found"},
        {{"del", "HKCU"}, "root key"},
        {{"list", "HKQQ"}, "bad key"},
        {{"frob", "HKCU\\Software"}, "usage"},
    };
    // The checks do not stop the loop, so every row runs, and shown tells which one failed. A
    // failing command must keep standard output empty; the message only has to occur somewhere in
    // standard error.
    for (const Case &c : cases) {
        auto r = Reg(c.args);
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        EXPECT_NE(0, r.status) << shown;
        EXPECT_EQ("", r.out) << shown;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << shown << "-> " << r.err;
    }
    // A stray New subkey would show up in the first listing, a stray sibling of Target in the
    // second.
    EXPECT_EQ(before, Reg({"list", "HKCU\\Software\\Target"}).out);
    EXPECT_EQ("Target\\\n", Reg({"list", "HKCU\\Software"}).out);
}

} // namespace
