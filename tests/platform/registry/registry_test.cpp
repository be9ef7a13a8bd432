// The registry API in one process: names, types, buffer sizes, enumeration, deletion and
// handle checks, each against a fresh device root.
#include <platform/registry.h>

#include "fixtures/device_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the registry calls from one process and checks the status code together with the output
// arguments. The fixture gives each test an empty store in root_; Create and Open note their
// handles in opened_, and TearDown closes them while that store still exists. Tests write values,
// then read them back by query or enumeration, often under another spelling. Data sizes are in
// bytes and include the terminator, while name lengths are in characters and leave it out on
// return.
const BYTE *Bytes(const void *p) { return static_cast<const BYTE *>(p); }
// Gives the byte size of a string with its NUL: L"COM" is 4 characters of 4 bytes, so 16.
DWORD SzSize(const WCHAR *text) { return DWORD((wcslen(text) + 1) * sizeof(WCHAR)); }

class Registry : public ::testing::Test {
protected:
    // Makes missing parent keys along the path too. It returns a value, so it can use only EXPECT,
    // and a failed create hands back null; the test then goes on with a handle that the registry
    // calls refuse.
    HKEY Create(HKEY root, const WCHAR *path, DWORD *disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, 0,
                                                 nullptr, &key, disposition));
        opened_.push_back(key);
        return key;
    }
    // Returns the status unchecked so that tests can expect a failure; only handles that were
    // really opened are noted for closing.
    LSTATUS Open(HKEY root, const WCHAR *path, HKEY *key) {
        LSTATUS status = RegOpenKeyExW(root, path, 0, KEY_READ, key);
        if (status == ERROR_SUCCESS)
            opened_.push_back(*key);
        return status;
    }
    // Close results are ignored on purpose: the list can hold handles whose keys the test has
    // deleted, or a null from a failed Create.
    void TearDown() override {
        for (HKEY key : opened_)
            RegCloseKey(key);
    }
    // Expects a REG_SZ value that fits in 256 characters. The zeroed buffer keeps the result
    // terminated even when the query fails.
    std::wstring String(HKEY key, const WCHAR *name) {
        WCHAR buffer[256] = {};
        DWORD size = sizeof buffer, type = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, &type,
                                                  reinterpret_cast<BYTE *>(buffer), &size));
        EXPECT_EQ(REG_SZ, type);
        return buffer;
    }

    fixtures::DeviceRoot root_;
    std::vector<HKEY> opened_;
};

TEST_F(Registry, KeyAndValueNamesIgnoreCaseAndKeepTheirCreationCase) {
    DWORD disposition = 0;
    HKEY created =
        Create(HKEY_CURRENT_USER, L"Software\\Valdor Software\\Orbimux\\global", &disposition);
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    DWORD seven = 7;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(created, L"LastSerial", 0, REG_DWORD, Bytes(&seven), 4));
    // The accented letter matters: the lookup below asks for the upper-case form, so case folding
    // has to reach beyond ASCII.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(created, L"Configuración", 0, REG_SZ, Bytes(L"sí"), SzSize(L"sí")));

    // Another spelling of every component names the same key and the same values.
    Create(HKEY_CURRENT_USER, L"SOFTWARE\\valdor software\\ORBIMUX\\Global", &disposition);
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              Open(HKEY_CURRENT_USER, L"software\\VALDOR SOFTWARE\\orbimux\\GLOBAL", &key));
    DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"LASTSERIAL", nullptr, &type,
                                              reinterpret_cast<BYTE *>(&value), &size));
    EXPECT_EQ(7u, value);
    EXPECT_EQ(L"sí", String(key, L"CONFIGURACIÓN"));

    // Enumeration shows the names as first created.
    HKEY company = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, L"Software", &company));
    WCHAR name[64];
    DWORD count = 64;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumKeyExW(company, 0, name, &count, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"Valdor Software", name);
    // The count goes in as the buffer's capacity and comes out as the name's length without the
    // NUL, 15 here, so it must be reset to 64 before the next call.
    EXPECT_EQ(15u, count);
    count = 64;
    // Index 1 is the second value created, after LastSerial.
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumValueW(key, 1, name, &count, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"Configuración", name);
}

// The table also covers a value of zero bytes, the unnamed default value and a type number outside
// the predefined ones, which must be stored as given.
TEST_F(Registry, EveryTypeRoundTripsItsBytes) {
    const DWORD minusOne = 0xFFFFFFFFu;
    const BYTE binary[] = {0x00, 0xFF, 0x10, 0x00, 0x7F};
    // The array is 10 characters long: two words with their NULs, the written list terminator and
    // the one the compiler adds. All 40 bytes are stored and must come back.
    const WCHAR multi[] = L"uno\0dos\0\0";
    struct Case {
        const WCHAR *name;
        DWORD type;
        const void *data;
        DWORD size;
    } cases[] = {
        {L"Dll", REG_SZ, L"Tethrix.DLL", SzSize(L"Tethrix.DLL")},
        {L"Path", REG_EXPAND_SZ, L"%TEMP%\\x", SzSize(L"%TEMP%\\x")},
        {L"Index", REG_DWORD, &minusOne, 4},
        {L"Blob", REG_BINARY, binary, sizeof binary},
        {L"Empty", REG_BINARY, nullptr, 0},
        {L"List", REG_MULTI_SZ, multi, sizeof multi},
        {L"", REG_SZ, L"default", SzSize(L"default")},
        {L"Odd", 0x1234u, binary, 3},
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Drivers\\Types");
    // All values are written before any is read, so a write that damaged a neighbour would show in
    // the second loop.
    for (const Case &c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name, 0, c.type, Bytes(c.data), c.size))
            << c.name;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value of type " << c.type);
        // The 64 bytes must exceed the largest case, 48 bytes for "Tethrix.DLL", because the check
        // past the end reads buffer[size].
        std::vector<BYTE> buffer(64, 0xAB);
        DWORD type = 0xdeadbeef, size = DWORD(buffer.size());
        ASSERT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key, c.name, nullptr, &type, buffer.data(), &size));
        EXPECT_EQ(c.type, type);
        ASSERT_EQ(c.size, size);
        // The empty case has a null data pointer, which must not be passed to memcmp.
        if (c.size) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), c.data, c.size));
        }
        EXPECT_EQ(0xAB, buffer[size]); // nothing written past the value
    }
    // The default value is also reached through a NULL name.
    DWORD size = 0;
    // Without a data buffer the call succeeds and reports just the size.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(SzSize(L"default"), size);
}

TEST_F(Registry, ShortBufferGetsMoreDataWithTheNeededSizeAndStaysUntouched) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix");
    const WCHAR *friendly = L"Multiplexor de GPS";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, L"FriendlyName", 0, REG_SZ, Bytes(friendly), SzSize(friendly)));
    const DWORD needed = SzSize(friendly); // 19 characters of 4 bytes

    DWORD type = 0, size = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key, L"FriendlyName", nullptr, &type, nullptr, &size));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(REG_SZ, type);

    BYTE buffer[128];
    std::memset(buffer, 0xCD, sizeof buffer);
    // One byte too few, 75 of 76, is the tightest case that must fail.
    size = needed - 1;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExW(key, L"FriendlyName", nullptr, &type, buffer, &size));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(REG_SZ, type);
    // A refused read must not leave part of the value behind, so every byte still has the fill.
    for (BYTE b : buffer)
        ASSERT_EQ(0xCD, b);

    // The failed call has already set size to this value; an exact fit is enough, with no spare
    // byte needed.
    size = needed;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"FriendlyName", nullptr, &type, buffer, &size));
    EXPECT_STREQ(friendly, reinterpret_cast<const WCHAR *>(buffer));

    // A data buffer without a size is refused.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExW(key, L"FriendlyName", nullptr, &type, buffer, nullptr));
}

TEST_F(Registry, MissingKeysValuesAndBadHandlesAreReported) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Drivers\\Active");
    // Recognisable starting values show whether a failed query writes to its outputs.
    DWORD size = 4, type = 0xdeadbeef;
    DWORD value = 0x11111111;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, L"Index", nullptr, &type,
                                                     reinterpret_cast<BYTE *>(&value), &size));
    EXPECT_EQ(0x11111111u, value);
    EXPECT_EQ(0xdeadbeefu, type);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, L"Index"));

    // Starts non-null so that the check below proves a failed open clears the output handle.
    HKEY missing = reinterpret_cast<HKEY>(0x5555);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Nothing", 0, KEY_READ, &missing));
    EXPECT_EQ(nullptr, missing);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Drivers\\Nothing"));

    // Made-up, null and closed handles are refused, never followed.
    HKEY closed = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers", 0, KEY_READ, &closed));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
    // No call in this loop succeeds in opening a key, so no new handle can take over the closed
    // one's value while it is being tested.
    for (HKEY bad : {closed, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x12345678),
                     reinterpret_cast<HKEY>(intptr_t(-1))}) {
        HKEY out = nullptr;
        DWORD count = 8;
        WCHAR name[8];
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(bad, L"x", 0, KEY_READ, &out));
        EXPECT_EQ(ERROR_INVALID_HANDLE,
                  RegCreateKeyExW(bad, L"x", 0, nullptr, 0, 0, nullptr, &out, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE,
                  RegQueryValueExW(bad, L"x", nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExW(bad, L"x", 0, REG_DWORD, Bytes(&value), 4));
        EXPECT_EQ(ERROR_INVALID_HANDLE,
                  RegEnumKeyExW(bad, 0, name, &count, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE,
                  RegEnumValueW(bad, 0, name, &count, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteKeyW(bad, L"x"));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteValueW(bad, L"x"));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(bad));
    }
    // The predefined keys close as no-ops and stay usable.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
    HKEY again = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, L"Drivers\\Active", &again));
}

TEST_F(Registry, EnumeratesSubkeysAndValuesInCreationOrder) {
    HKEY active = Create(HKEY_LOCAL_MACHINE, L"Drivers\\Active");
    // Neither the numbers nor the text are in sorted order, so an enumeration that sorted its
    // names would fail.
    const WCHAR *names[] = {L"02", L"10", L"01", L"A rather long subkey name"};
    for (const WCHAR *n : names)
        Create(active, n);
    Create(active, L"02\\Deeper"); // a grandchild is not a child

    WCHAR name[64];
    for (DWORD i = 0; i < 4; ++i) {
        DWORD count = 64;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegEnumKeyExW(active, i, name, &count, nullptr, nullptr, nullptr, nullptr));
        EXPECT_STREQ(names[i], name);
        EXPECT_EQ(wcslen(names[i]), count);
    }
    DWORD count = 64;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumKeyExW(active, 4, name, &count, nullptr, nullptr, nullptr, nullptr));

    // A name buffer one character short of the NUL gets ERROR_MORE_DATA and nothing else.
    count = DWORD(wcslen(names[3]));
    wcscpy(name, L"keep");
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumKeyExW(active, 3, name, &count, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"keep", name);

    // Values: replacing one keeps its place and its first spelling.
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\Serial1");
    DWORD one = 1, two = 2;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, L"Prefix", 0, REG_SZ, Bytes(L"COM"), SzSize(L"COM")));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Index", 0, REG_DWORD, Bytes(&one), 4));
    // The other spelling addresses the existing value: its data changes from 1 to 2, but its
    // position and the name Index stay.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"INDEX", 0, REG_DWORD, Bytes(&two), 4));
    struct Expected {
        const WCHAR *name;
        DWORD type;
        DWORD size;
    } expected[] = {{L"Prefix", REG_SZ, SzSize(L"COM")}, {L"Index", REG_DWORD, 4}};
    for (DWORD i = 0; i < 2; ++i) {
        DWORD type = 0, size = 0;
        count = 64;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegEnumValueW(key, i, name, &count, nullptr, &type, nullptr, &size));
        EXPECT_STREQ(expected[i].name, name);
        EXPECT_EQ(expected[i].type, type);
        EXPECT_EQ(expected[i].size, size);
    }
    // Two bytes cannot hold a DWORD, so the call fails and sets size to the 4 it needs.
    DWORD data = 0, size = 2, type = 0;
    count = 64;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 1, name, &count, nullptr, &type,
                                             reinterpret_cast<BYTE *>(&data), &size));
    EXPECT_EQ(4u, size);
    // Both size and count are inputs again, so they are reset before the retry.
    size = 4;
    count = 64;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 1, name, &count, nullptr, &type,
                                           reinterpret_cast<BYTE *>(&data), &size));
    EXPECT_EQ(2u, data);
    count = 64;
    // The end at index 2 confirms that writing INDEX did not add a third value.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(key, 2, name, &count, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Registry, DeletingAKeyTakesItsSubtreeAndItsOpenHandlesNoticeIt) {
    // This handle sits three levels below the key that is deleted, so the deletion has to reach
    // the whole subtree.
    HKEY tethrix = Create(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix\\Sub\\Leaf");
    DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(tethrix, L"Index", 0, REG_DWORD, Bytes(&one), 4));
    // The name begins with the text ValdorSoft but is a separate key, so a deletion that matched
    // by bare text prefix would wrongly take it.
    HKEY sibling = Create(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoftware");

    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"drivers\\valdorsoft"));
    HKEY key = nullptr;
    EXPECT_EQ(
        ERROR_FILE_NOT_FOUND,
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix", 0, KEY_READ, &key));
    // The handle itself is still open, so the answer is ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(tethrix, L"Index", 0, REG_DWORD, Bytes(&one), 4));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(sibling, L"Kept", 0, REG_DWORD, Bytes(&one), 4));

    // Recreating the key gives an empty key: the old values went with the old one.
    HKEY fresh = Create(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix\\Sub\\Leaf");
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(fresh, L"Index", nullptr, nullptr, nullptr, &size));
    // An old handle stays bound to the deleted key; it does not attach itself to the new key at
    // the same path.
    EXPECT_EQ(ERROR_KEY_DELETED,
              RegQueryValueExW(tethrix, L"Index", nullptr, nullptr, nullptr, &size));

    // The predefined roots cannot be deleted.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, nullptr));
}

TEST_F(Registry, EachDeviceRootHasItsOwnStore) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Test");
    DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"First", 0, REG_DWORD, Bytes(&one), 4));
    {
        // While this object lives its store is the current one; when the block ends the first root
        // takes over again.
        fixtures::DeviceRoot other;
        HKEY there = nullptr;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND,
                  RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Test", 0, KEY_READ, &there));
        // A handle of the first root does not reach into this one.
        EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(key, L"Second", 0, REG_DWORD, Bytes(&one), 4));
    }
    DWORD size = 0;
    // The first root's handle works again, and the missing Second shows that the refused write did
    // not land in this store later.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"First", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key, L"Second", nullptr, nullptr, nullptr, &size));
}

TEST_F(Registry, OnlyItsOwnerMayReadTheStore) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Test");
    DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"First", 0, REG_DWORD, Bytes(&one), 4));
    // The write above makes sure both files exist. The -wal file is the write-ahead log beside the
    // database and can hold registry data too, so it needs the same permissions.
    for (const char *name : {"registry.db", "registry.db-wal"}) {
        struct stat info {};
        ASSERT_EQ(0, stat(root_.Host(std::string("Windows/") + name).c_str(), &info)) << name;
        // The mask 077 picks out the group and other bits: mode 0600 gives 0, while 0640 would
        // leave 040 and fail.
        EXPECT_EQ(0u, info.st_mode & 077) << name;
    }
}

} // namespace
