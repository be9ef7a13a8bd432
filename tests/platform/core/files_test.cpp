// Files: dispositions, share modes across handles and processes, reading and writing, the
// handle table and device names.
#include "fixtures/child_process.h"
#include "fixtures/device_root.h"

#include "platform/core/handles.h"

#include <platform/files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Drives the file calls through device paths on a DeviceRoot made anew for each test or table row,
// then checks the effect from outside by reading the same file through its host path. Failures are
// judged by the last error: this value, which equals none of the expected codes, is put there
// first, so a match afterwards shows that the call itself set the code. It also presets output
// counts that a call must reset to zero. Later tests go below the handle calls, holding an object
// through LookupHandle and installing a device opener of their own.
constexpr DWORD kSentinel = 0xdeadbeef;

// Binary mode keeps "\r\n" as two bytes. A missing file reads as an empty string, just like an
// empty one, so presence has to be checked with ExistsHost.
std::string ReadHost(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the data is in the file before the next call opens it. Earlier content is replaced.
void WriteHost(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A file counts as existing when it can be opened for reading under exactly this host name.
bool ExistsHost(const std::string &path) { return std::ifstream(path).good(); }

TEST(CoreFiles, DispositionsTable) {
    struct Case {
        const char *legend;
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;         // last error after the call
        const char *content; // of the file afterwards; null: no file
        // Rows that leave out the last value open for reading and writing.
        DWORD access = GENERIC_READ | GENERIC_WRITE;
    } cases[] = {
        {"create new over nothing", CREATE_NEW, false, true, NO_ERROR, ""},
        {"create new over a file", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {"create always over nothing", CREATE_ALWAYS, false, true, NO_ERROR, ""},
        {"create always over a file", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {"open existing over nothing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"open existing over a file", OPEN_EXISTING, true, true, NO_ERROR, "old"},
        {"open always over nothing", OPEN_ALWAYS, false, true, NO_ERROR, ""},
        {"open always over a file", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {"truncate existing over nothing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
         nullptr},
        {"truncate existing over a file", TRUNCATE_EXISTING, true, true, NO_ERROR, ""},
        {"unknown disposition", 9, true, false, ERROR_INVALID_PARAMETER, "old"},
        {"create always for reading only", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "",
         GENERIC_READ},
        {"open always for writing only", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old",
         GENERIC_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legend);
        // A root for each row keeps a file left by one row from being found by the next.
        fixtures::DeviceRoot root;
        const std::string host = root.Host("My Documents/a.txt");
        if (c.exists)
            WriteHost(host, "old");
        // Rows that expect NO_ERROR need this too: the successful open has to clear the last
        // error, not just leave it alone.
        SetLastError(kSentinel);
        // The name differs in case from a.txt on the host. An existing file must be found all the
        // same, while a new one gets the name as written here, A.TXT.
        HANDLE h = CreateFileW(L"\\My Documents\\A.TXT", c.access, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        // Case-insensitive lookup: an existing file is opened, never created beside it.
        if (c.content) {
            // Picks the spelling the file must have. "open always over nothing" has exists false
            // and opens true, so A.TXT is read; "create new over a file" has exists true, so a.txt
            // is read and must still hold "old".
            EXPECT_EQ(c.content,
                      ReadHost(c.exists || !c.opens ? host : root.Host("My Documents/A.TXT")));
        } else {
            // Both spellings are checked, because a file created by mistake would carry the name
            // from the call and not the one in host.
            EXPECT_FALSE(ExistsHost(host));
            EXPECT_FALSE(ExistsHost(root.Host("My Documents/A.TXT")));
        }
    }
}

// A link in the last component of a file opened to be created or truncated is followed only
// when it is ours or the folder owner's, or the folder is writable by its owner alone: a link
// that another user planted in a shared folder never makes us overwrite a file of ours.
TEST(CoreFiles, LinksOfOtherUsersInSharedFoldersAreNotFollowedForWriting) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    // Passed as a bare number, so no account has to exist for it. It only has to differ from 0,
    // the user the test runs as.
    const uid_t nobody = 65534;
    struct Case {
        const char *legend;
        // Octal, as for chmod. The leading 1 in 01777 is the sticky bit; write bits for the group
        // or for others, as in 0775 and 0777, make the folder shared, and 0755 leaves writing to
        // the owner.
        mode_t folderMode;
        // An owner of 0 stands for ourselves here, since the test goes on only as root.
        uid_t folderOwner, linkOwner;
        DWORD disposition, access;
        bool followed;
    } cases[] = {
        {"another user's link, sticky folder", 01777, 0, nobody, CREATE_ALWAYS, GENERIC_WRITE,
         false},
        {"another user's link, group-writable folder", 0775, 0, nobody, OPEN_ALWAYS,
         GENERIC_READ | GENERIC_WRITE, false},
        {"another user's link, truncate", 0777, 0, nobody, TRUNCATE_EXISTING, GENERIC_WRITE, false},
        {"our own link, sticky folder", 01777, 0, 0, CREATE_ALWAYS, GENERIC_WRITE, true},
        {"the folder owner's link", 01777, nobody, nobody, CREATE_ALWAYS, GENERIC_WRITE, true},
        {"a folder only its owner writes", 0755, 0, nobody, CREATE_ALWAYS, GENERIC_WRITE, true},
        {"opened for reading only", 01777, 0, nobody, OPEN_EXISTING, GENERIC_READ, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legend);
        fixtures::DeviceRoot root;
        // The target lies in another folder than the link, so the mode and owner set below apply
        // to the link's folder alone.
        const std::string victim = root.Host("My Documents/keep.txt");
        WriteHost(victim, "precious");
        const std::string folder = root.Host("shared");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        // The mode given to mkdir is cut down by the umask, which could remove the very write bits
        // a row is about; chmod sets it exactly.
        ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
        ASSERT_EQ(0, chown(folder.c_str(), c.folderOwner, c.folderOwner));
        const std::string link = folder + "/GPS.LOG";
        ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
        // lchown changes the link itself. chown would follow it and give away keep.txt, leaving
        // the link owned by root.
        ASSERT_EQ(0, lchown(link.c_str(), c.linkOwner, c.linkOwner));

        // Turns the host path into a device path below \Host: /tmp/r/shared/GPS.LOG becomes
        // \Host\tmp\r\shared\GPS.LOG.
        std::wstring name = L"\\Host";
        for (char ch : link)
            name += ch == '/' ? L'\\' : wchar_t(ch);
        SetLastError(kSentinel);
        HANDLE h = CreateFileW(name.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
        // Only the opening is checked for followed links, as CREATE_ALWAYS has then emptied the
        // target.
        if (c.followed) {
            EXPECT_NE(INVALID_HANDLE_VALUE, h);
            CloseHandle(h);
        } else {
            EXPECT_EQ(INVALID_HANDLE_VALUE, h);
            EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
            // The refusal has to come before any truncation, otherwise the error would be right
            // and the content gone.
            EXPECT_EQ("precious", ReadHost(victim));
        }
    }
}

// One root serves all rows, since each call must fail and so leaves nothing behind for the next
// row. The TRUNCATE_EXISTING row names a file that does not exist, yet expects
// ERROR_INVALID_PARAMETER: truncating without write access is refused as a bad argument, ahead of
// the missing file.
TEST(CoreFiles, MissingFolderAndBadArguments) {
    fixtures::DeviceRoot root;
    struct Case {
        const wchar_t *name;
        DWORD access, disposition, error;
    } cases[] = {
        {L"\\No Such Folder\\a.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {L"\\No Such Folder\\a.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {L"\\Temp", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED}, // a folder
        {L"\\Temp\\a.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        {L"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {nullptr, GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SetLastError(kSentinel);
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  CreateFileW(c.name, c.access, 0, nullptr, c.disposition, 0, nullptr));
        // The length identifies the row in a failure message. The null name must not reach
        // std::wstring, so it is shown as 0.
        EXPECT_EQ(c.error, GetLastError()) << (c.name ? std::wstring(c.name).size() : 0);
    }
}

// The log file: opened for reading and writing, shared for reading only.
HANDLE OpenLog(DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    // Access and sharing come from the caller. With the default disposition a second open can only
    // find the file, never create it, so a failure in the tests below comes from sharing and not
    // from a new file.
    return CreateFileW(L"\\My Documents\\GPS.LOG", access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Two handles can coexist only if the share flags of each cover the access of the other. The log
// handle stays open through most of the test and fixes one side of that rule: it reads and writes,
// and lets others only read.
TEST(CoreFiles, LogFileShareModeHoldsInThisProcessAndInAnother) {
    fixtures::DeviceRoot root;
    HANDLE log = OpenLog(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, log);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(log, "$GPRMC\r\n", 8, &written, nullptr));

    SetLastError(kSentinel);
    // This request shares both reading and writing, so the conflict can only come from the log
    // handle, which does not share writing.
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenLog(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    // A refused CREATE_ALWAYS must not truncate the file it could not open.
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              OpenLog(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_EQ("$GPRMC\r\n", ReadHost(root.Host("My Documents/GPS.LOG")));

    // A reader that shares writing gets in, and sees what the writer wrote.
    HANDLE reader = OpenLog(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    char buffer[16] = {};
    DWORD read = 0;
    // The reader has a position of its own and starts at byte 0, although the writer already
    // stands at 8. It asks for 16 bytes and gets the 8 there are.
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ("$GPRMC\r\n", std::string(buffer, read));
    // A reader that does not share writing conflicts with the writer.
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenLog(GENERIC_READ, FILE_SHARE_READ));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());

    // The same from another process: write refused, read allowed.
    int child = fixtures::RunInChild([] {
        HANDLE w = OpenLog(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        // The child reports by number: 1 when the write was not refused as expected, 2 when the
        // read was refused, 0 when both went right.
        if (w != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            return 1;
        HANDLE r = OpenLog(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (r == INVALID_HANDLE_VALUE)
            return 2;
        CloseHandle(r);
        return 0;
    });
    EXPECT_EQ(0, child);

    // Deleting an open file that does not share deletion fails and keeps it.
    EXPECT_FALSE(DeleteFileW(L"\\My Documents\\gps.log"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    // The deletion named gps.log, so the file is looked up here under the name it was created
    // with.
    EXPECT_TRUE(ExistsHost(root.Host("My Documents/GPS.LOG")));

    // Both handles have to go before the next step, because an open that shares nothing conflicts
    // with a reader as well as with a writer.
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(log));
    // Once closed, everything is allowed again, also in another process.
    EXPECT_EQ(0, fixtures::RunInChild([] {
                  // Sharing nothing makes this the strictest request: one handle left open
                  // anywhere would refuse it.
                  HANDLE w = OpenLog(GENERIC_WRITE, 0);
                  return w == INVALID_HANDLE_VALUE ? 1 : (CloseHandle(w), 0);
              }));
    EXPECT_TRUE(DeleteFileW(L"\\My Documents\\gps.log"));
    EXPECT_FALSE(ExistsHost(root.Host("My Documents/GPS.LOG")));
}

TEST(CoreFiles, ShareDeleteAllowsDeletingAnOpenFile) {
    fixtures::DeviceRoot root;
    HANDLE h = OpenLog(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The one open handle grants FILE_SHARE_DELETE, which is what lets this succeed where the log
    // file test gets a sharing violation.
    EXPECT_TRUE(DeleteFileW(L"\\My Documents\\GPS.LOG"));
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(kSentinel);
    // After the close the name must be gone: a second deletion finds no file, so closing the
    // handle did not bring it back.
    EXPECT_FALSE(DeleteFileW(L"\\My Documents\\GPS.LOG"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(CoreFiles, ReadWriteSeekAndSize) {
    fixtures::DeviceRoot root;
    HANDLE h = CreateFileW(L"\\Temp\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(10u, done);
    EXPECT_TRUE(FlushFileBuffers(h));
    // Preset to a nonzero value, so the zero below shows that the high half of the size was really
    // written.
    DWORD high = kSentinel;
    EXPECT_EQ(10u, GetFileSize(h, &high));
    EXPECT_EQ(0u, high);

    // The file has 10 bytes: 4 from the start is 4, 2 further on is 6, and 2 back from the end is
    // 8. The read then asks for 8 bytes and gets the last two, "89".
    EXPECT_EQ(4u, SetFilePointer(h, 4, nullptr, FILE_BEGIN));
    EXPECT_EQ(6u, SetFilePointer(h, 2, nullptr, FILE_CURRENT));
    EXPECT_EQ(8u, SetFilePointer(h, -2, nullptr, FILE_END));
    // ReadFile adds no terminator, so strings are built from the buffer together with the count.
    char buffer[8];
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ("89", std::string(buffer, done));
    // At the end of the file a read succeeds with nothing.
    done = kSentinel;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(0u, done);

    // Before the start: fails and leaves the position alone.
    SetLastError(kSentinel);
    // 11 back from the end of 10 bytes would be position -1.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -11, nullptr, FILE_END));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
    // A move by 0 from the current position only asks where the handle stands: still at 10, where
    // the last read ended.
    EXPECT_EQ(10u, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
    // 64-bit positions through the high word.
    LONG moveHigh = 1;
    // The high word 1 and the low word 5 form position 4294967301, which is 2^32 + 5. The low half
    // is returned and the high half comes back through moveHigh.
    EXPECT_EQ(5u, SetFilePointer(h, 5, &moveHigh, FILE_BEGIN));
    EXPECT_EQ(1, moveHigh);
    // Without a high word to fill, a position beyond 32 bits cannot be reported, so even a move by
    // 0 fails here.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // The handle shares nothing, so it must be closed before the file can be opened again below.
    EXPECT_TRUE(CloseHandle(h));

    // Access is enforced per handle.
    HANDLE ro = CreateFileW(L"\\Temp\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, ro);
    // A refused write must still set the count to zero, which the preset value makes visible.
    done = kSentinel;
    EXPECT_FALSE(WriteFile(ro, "x", 1, &done, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0u, done);
    EXPECT_TRUE(CloseHandle(ro));
    // Still ten bytes: neither moving far past the end nor the refused write changed the file.
    EXPECT_EQ("0123456789", ReadHost(root.Host("Temp/data.bin")));
}

TEST(CoreFiles, ClosedAndUnknownHandlesFail) {
    fixtures::DeviceRoot root;
    HANDLE h = CreateFileW(L"\\Temp\\x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(CloseHandle(h));
    // A handle that was valid once, the failure value of CreateFileW, and null. Nothing is opened
    // after the close, so the old value of h cannot have been given to a new object.
    for (HANDLE bad : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(kSentinel);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        DWORD done = kSentinel;
        EXPECT_FALSE(WriteFile(bad, "x", 1, &done, nullptr));
        // The count is reset to zero even though no object was found to write to.
        EXPECT_EQ(0u, done);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    }
}

TEST(CoreFiles, CloseDuringAUseKeepsTheFileUntilTheUseEnds) {
    fixtures::DeviceRoot root;
    WriteHost(root.Host("Temp/x"), "abc");
    HANDLE h = CreateFileW(L"\\Temp\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Another thread's call in progress holds the object, as ReadFile does while it runs.
    std::shared_ptr<platform::HandleObject> inUse = platform::LookupHandle(h);
    ASSERT_TRUE(inUse);
    // Closing takes the handle out of the table, but inUse still shares ownership of the object,
    // so the file behind it stays open.
    EXPECT_TRUE(CloseHandle(h));
    char buffer[4];
    DWORD read = 0;
    // Read is called on the object itself, since h no longer leads to it.
    EXPECT_TRUE(inUse->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ("abc", std::string(buffer, read));
    // Its share mode holds until that use ends, then the file is free.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(L"\\Temp\\x", GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    // This drops the last reference, which destroys the object and gives up its share mode.
    inUse.reset();
    // Sharing nothing, this open would fail if any trace of the first one were left.
    HANDLE again = CreateFileW(L"\\Temp\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, again);
    CloseHandle(again);
}

TEST(CoreFiles, FoldersAndAttributes) {
    fixtures::DeviceRoot root;
    EXPECT_TRUE(CreateDirectoryW(L"\\My Documents\\Tracks", nullptr));
    SetLastError(kSentinel);
    // The same folder in other letter case: names that differ only in case are one name.
    EXPECT_FALSE(CreateDirectoryW(L"\\my documents\\TRACKS", nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_FALSE(CreateDirectoryW(L"\\Nowhere\\Tracks", nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    // Neither the letter case nor the trailing backslash changes which folder is meant.
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"\\MY DOCUMENTS\\tracks\\"));

    HANDLE h = CreateFileW(L"\\My Documents\\Tracks\\a.log", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The handle shares nothing, so leaving it open would turn the deletion below into a sharing
    // violation.
    CloseHandle(h);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributesW(L"\\My Documents\\Tracks\\A.LOG"));
    // a.log is still inside. The file has to be deleted first, and only then can the folder be
    // removed.
    EXPECT_FALSE(RemoveDirectoryW(L"\\My Documents\\Tracks"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DIR_NOT_EMPTY), GetLastError());
    // DeleteFileW is for files alone and refuses a folder, whether or not it is empty.
    EXPECT_FALSE(DeleteFileW(L"\\My Documents\\Tracks"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_TRUE(DeleteFileW(L"\\My Documents\\Tracks\\a.log"));
    EXPECT_TRUE(RemoveDirectoryW(L"\\My Documents\\Tracks"));
    SetLastError(kSentinel);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"\\My Documents\\Tracks"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// A device opener that answers for "COM7:" only, as the device manager client does.
class FakePort : public platform::HandleObject {
public:
    // Accepts everything at once and keeps nothing. Read is not overridden, so reading from the
    // port ends in what the base class does.
    BOOL Write(const void *, DWORD count, DWORD *written) override {
        *written = count;
        return TRUE;
    }
};

std::shared_ptr<platform::HandleObject> OpenFakePort(const WCHAR *name, DWORD, DWORD,
                                                     DWORD *error) {
    // The comparison is exact, and error is written only when no port is returned.
    if (std::wstring(name) == L"COM7:")
        return std::make_shared<FakePort>();
    *error = ERROR_DEV_NOT_EXIST;
    return nullptr;
}

TEST(CoreFiles, DeviceNamesGoToTheDeviceOpener) {
    fixtures::DeviceRoot root;
    EXPECT_TRUE(platform::IsDeviceName(L"COM7:"));
    // Each of these breaks the form of COM7: in one way: no colon, two digits, two letters, a
    // leading backslash, or text after the colon.
    for (const wchar_t *name : {L"COM7", L"COM10:", L"CO7:", L"\\COM7:", L"COM7:x"})
        EXPECT_FALSE(platform::IsDeviceName(name));

    // The opener outlives this test once set, so the earlier one is kept and put back at the end.
    platform::DeviceOpener previous = platform::GetDeviceOpener();
    platform::SetDeviceOpener(OpenFakePort);
    HANDLE port =
        CreateFileW(L"COM7:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, port);
    DWORD done = 0;
    // WriteFile looks up the handle and ends in FakePort::Write, which reports the whole count of
    // 3 as written.
    EXPECT_TRUE(WriteFile(port, "abc", 3, &done, nullptr));
    EXPECT_EQ(3u, done);
    char buffer[4];
    EXPECT_FALSE(ReadFile(port, buffer, 4, &done, nullptr)); // not supported by this kind
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_TRUE(CloseHandle(port));
    SetLastError(kSentinel);
    // COM8: has the form of a device name, so it also goes to the opener. The error the opener
    // stores has to arrive as the last error.
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(L"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEV_NOT_EXIST), GetLastError());
    platform::SetDeviceOpener(previous);
}

} // namespace
