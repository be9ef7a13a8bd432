// The data path on the loaded module: roles, late and slow readers, overrun, the long write,
// dropped writes, and what happens when handles close.
#include "driver_harness.h"

#include <platform/types.h>

#include <cwchar>

namespace {

using Bytes = std::vector<BYTE>;

// count must not exceed the size of bytes, or the start would lie before the beginning; 0 gives an
// empty result.
Bytes Tail(const Bytes &bytes, size_t count) { return Bytes(bytes.end() - count, bytes.end()); }

// The order of opening alone decides the roles: all handles are opened with the same access flags.
TEST_F(DriverTest, FirstOpenWritesLaterOpensRead) {
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    BYTE buffer[16];
    EXPECT_EQ(Com().Read(reader, buffer, sizeof(buffer)), 0u);

    Bytes sentence = Numbered(0, 5);
    EXPECT_EQ(Write(writer, sentence), 5u);
    EXPECT_EQ(Com().Read(writer, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(ReadAll(reader), sentence);
}

TEST_F(DriverTest, LateReaderGetsOnlyLaterBytes) {
    uintptr_t writer = Open();
    Write(writer, Numbered(0, 100));
    // Starts at the current write position, so the 100 bytes already in the ring do not count as
    // waiting.
    uintptr_t reader = Open();
    EXPECT_EQ(Waiting(reader), 0u);
    EXPECT_TRUE(ReadAll(reader).empty());

    Write(writer, Numbered(100, 50));
    EXPECT_EQ(ReadAll(reader), Numbered(100, 50));
}

TEST_F(DriverTest, TwoReadersEachAtTheirOwnPace) {
    uintptr_t writer = Open();
    uintptr_t quick = Open();
    uintptr_t slow = Open();
    Bytes quickGot;
    // Ten rounds of 150 make 1500 bytes, less than the 2048 of the ring, so the slow reader loses
    // nothing although it reads only at the end.
    for (size_t sent = 0; sent < 1500; sent += 150) {
        Write(writer, Numbered(sent, 150));
        // 150 is 21 * 7 + 3, so every round also covers a short last read.
        Bytes piece = ReadAll(quick, 7);
        quickGot.insert(quickGot.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(quickGot, Numbered(0, 1500));
    EXPECT_EQ(Waiting(slow), 1500u);
    EXPECT_EQ(ReadAll(slow, 1000), Numbered(0, 1500));
}

// Nothing detects an overrun: a reader n bytes behind sees n mod 2048 of the newest bytes.
TEST_F(DriverTest, ReaderFallenBehindSeesOnlyTheNewestBytesModuloTheRing) {
    struct Case {
        size_t behind;
        size_t visible;
    } cases[] = {{2047, 2047}, {2048, 0}, {2048 + 2, 2}, {2 * 2048 + 5, 5}};
    uintptr_t writer = Open();
    // Runs on across the rows, so each row sends different numbers and bytes left from an earlier
    // row would not match.
    size_t position = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behind);
        // Opened before the write, which puts it exactly c.behind bytes back. After 2048 bytes the
        // write position has come full circle and the reader sees nothing; after 2 * 2048 + 5 it
        // sees 5.
        uintptr_t reader = Open();
        Bytes sent = Numbered(position, c.behind);
        position += c.behind;
        Write(writer, sent);
        EXPECT_EQ(Waiting(reader), c.visible);
        EXPECT_EQ(ReadAll(reader), Tail(sent, c.visible));
        Close(reader);
    }
}

TEST_F(DriverTest, WriteLongerThanTheRingWrapsOverItself) {
    uintptr_t writer = Open();
    EXPECT_EQ(Waiting(writer), 1u); // the writer's figure is writeIndex + 1: a fresh ring
    // A reader 1143 bytes before the long write ends up 2047 behind its end.
    uintptr_t early = Open();
    Write(writer, Numbered(0, 1143));
    uintptr_t atStart = Open();

    // 5000 bytes, two laps and 904 more. The reader at its start therefore sees 904. The early one
    // is 1143 + 5000 = 6143 behind, two laps and 2047, and sees 2047.
    Bytes longWrite = Numbered(1143, 2 * 2048 + 904);
    EXPECT_EQ(Write(writer, longWrite), 2u * 2048 + 904);
    EXPECT_EQ(Waiting(writer), 1143u + 904 + 1); // writeIndex moved on by 904
    EXPECT_EQ(ReadAll(atStart), Tail(longWrite, 904));
    EXPECT_EQ(ReadAll(early), Tail(longWrite, 2047));
}

TEST_F(DriverTest, ReadersWritesAreDroppedAndTheWritersReadsEmpty) {
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    uintptr_t other = Open();
    // The full length is reported although nothing is stored; only the unchanged figures below
    // reveal the drop.
    EXPECT_EQ(Write(reader, Numbered(0, 10)), 10u);
    EXPECT_EQ(Waiting(other), 0u);
    EXPECT_EQ(Waiting(writer), 1u);

    Write(writer, Numbered(0, 3));
    BYTE buffer[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(Com().Read(writer, buffer, sizeof(buffer)), 0u);
    // An empty read leaves the caller's buffer as it was.
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(ReadAll(other), Numbered(0, 3));
}

// A read of 0 bytes, and a missing buffer, take nothing; a missing buffer is never touched.
TEST_F(DriverTest, EmptyReadsAndMissingBuffersTakeNothing) {
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    Write(writer, Numbered(0, 4));
    BYTE buffer[4] = {};
    EXPECT_EQ(Com().Read(reader, buffer, 0), 0u);
    EXPECT_EQ(Com().Read(reader, nullptr, 4), 0u);
    EXPECT_EQ(Com().Write(writer, nullptr, 4), 0u);
    // A reader's write is dropped without looking at the buffer, so even a null one reports 4; the
    // writer's null buffer above reports 0.
    EXPECT_EQ(Com().Write(reader, nullptr, 4), 4u);
    EXPECT_EQ(Com().Write(writer, buffer, 0), 0u);
    EXPECT_EQ(ReadAll(reader), Numbered(0, 4));
}

TEST_F(DriverTest, WriterClosedLeavesNoWriterUntilAllHandlesClose) {
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    Write(writer, Numbered(0, 3));
    Close(writer);

    // Opened while the reader is still there, so it does not take over the writer's role. Its
    // figure of 0 below confirms that it has no writer's mark.
    uintptr_t late = Open();
    EXPECT_EQ(ClientCount(late), 2u);
    EXPECT_EQ(Write(late, Numbered(3, 6)), 6u);
    EXPECT_EQ(Waiting(late), 0u);
    EXPECT_EQ(ReadAll(reader), Numbered(0, 3));
    EXPECT_TRUE(ReadAll(late).empty());

    // Only once the last handle is closed does the next open become the writer again.
    Close(reader);
    Close(late);
    uintptr_t next = Open();
    uintptr_t client = Open();
    Write(next, Numbered(3, 2));
    EXPECT_EQ(ReadAll(client), Numbered(3, 2));
}

// The ring and writeIndex survive; a later reader never sees the stale bytes.
TEST_F(DriverTest, AfterAllHandlesCloseTheNextOpenWritesOnFromTheOldIndex) {
    uintptr_t first = Open();
    uintptr_t oldReader = Open();
    Write(first, Numbered(0, 10));
    Close(first);
    Close(oldReader);

    uintptr_t writer = Open();
    // writeIndex is still 10 from the first round, plus 1 for the mark; the 4 bytes written below
    // bring the figure to 15.
    EXPECT_EQ(Waiting(writer), 11u);
    uintptr_t reader = Open();
    EXPECT_TRUE(ReadAll(reader).empty());
    Write(writer, Numbered(10, 4));
    EXPECT_EQ(ReadAll(reader), Numbered(10, 4));
    EXPECT_EQ(Waiting(writer), 15u);
}

TEST_F(DriverTest, EntryPointsWithoutEffect) {
    EXPECT_EQ(Device(), 1u);
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    Write(writer, Numbered(0, 2));
    for (DWORD type : {0u, 1u, 2u}) {
        EXPECT_EQ(Com().Seek(reader, 5, type), 0xFFFFFFFFu);
        EXPECT_EQ(Com().Seek(writer, -1, type), 0xFFFFFFFFu);
    }
    Com().PowerDown(Device());
    Com().PowerUp(Device());
    EXPECT_EQ(Com().Close(0), TRUE);
    // Deinit with handles open must not disturb them, as the next two checks show; TearDown calls
    // it again later.
    EXPECT_EQ(Com().Deinit(Device()), TRUE);
    EXPECT_EQ(ClientCount(reader), 2u);
    EXPECT_EQ(ReadAll(reader), Numbered(0, 2));

    // A missing open context reads, writes and controls nothing.
    BYTE buffer[4] = {};
    DWORD returned = 0xCCCCCCCCu;
    EXPECT_EQ(Com().Read(0, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(Com().Write(0, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(Com().Seek(0, 0, 0), 0xFFFFFFFFu);
    // Set to a known value first, so the ERROR_INVALID_HANDLE below must come from this call. The
    // returned length stays untouched.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Com().IOControl(0, 0x001B00F0u, nullptr, 0, buffer, 4, &returned), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(returned, 0xCCCCCCCCu);
}

// Reads the texts through the module's version pointer; no handle is opened for it.
TEST_F(DriverTest, VersionTexts) {
    const PLATFORM_VERSION_INFO &version = *Com().version;
    EXPECT_STREQ(version.fileDescription,
                 L"Tethrix, Driver multiplexor de puertos serie para GPS.");
    EXPECT_STREQ(version.companyName, L"Valdor Software");
    EXPECT_STREQ(version.fileVersion, L"1, 0, 0, 1");
    EXPECT_STREQ(version.productVersion, L"1, 0, 0, 1");
    EXPECT_STREQ(version.internalName, L"TethrixDLL");
    EXPECT_STREQ(version.originalFilename, L"Tethrix.dll");
    EXPECT_STREQ(version.productName, L"Particular Tethrix");
}

} // namespace
