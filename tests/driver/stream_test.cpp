// The data path on the loaded module: roles, late and slow readers, overrun, the long write,
// dropped writes, and what happens when handles close.
#include "driver_harness.h"

#include <platform/types.h>

#include <platform/comm.h>

#include <algorithm>
#include <cstdio>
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

// Lines of 32 bytes numbered from first: "$L0000000,...*\r\n".
Bytes Lines(size_t first, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "$L%07zu,abcdefghijklmnopqrs*\r\n", first + i);
        bytes.insert(bytes.end(), line, line + 32);
    }
    return bytes;
}

// A reader up to a ring behind loses nothing; one further behind loses the oldest bytes and
// the rest of their line, goes on at the next line start, and reports CE_RXOVER once; the
// device counts each overrun once.
TEST_F(DriverTest, AnOvertakenReaderLosesWholeLinesAndReportsItOnce) {
    const struct Case {
        size_t lines;     // written while the reader read nothing
        size_t firstSeen; // the first line it then gets
        bool overrun;
    } cases[] = {{kRing / 32, 0, false},
                 // Line 0 overwritten; where line 1 begins cannot be told, so it goes too.
                 {kRing / 32 + 1, 2, true},
                 {3 * kRing / 32 + 7, 2 * kRing / 32 + 8, true}};
    uintptr_t writer = Open();
    size_t position = 0;
    DWORD overruns = Com().Overruns(Device());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        uintptr_t reader = Open();
        Bytes sent = Lines(position, c.lines);
        Write(writer, Bytes(sent.begin(), sent.begin() + 16)); // half a line: fine so far
        Write(writer, Bytes(sent.begin() + 16, sent.end()));
        const Bytes expected = Lines(position + c.firstSeen, c.lines - c.firstSeen);
        position += c.lines;
        EXPECT_EQ(ReadAll(reader, 1000), expected);
        EXPECT_EQ(Errors(reader), c.overrun ? CE_RXOVER : 0u);
        EXPECT_EQ(Errors(reader), 0u); // reported once
        overruns += c.overrun ? 1 : 0;
        EXPECT_EQ(Com().Overruns(Device()), overruns);
        Write(writer, Lines(position, 2)); // and it goes on reading
        EXPECT_EQ(ReadAll(reader), Lines(position, 2));
        position += 2;
        Close(reader);
    }
}

// A reader overtaken with no line end in what is left keeps skipping until the next line.
TEST_F(DriverTest, AnOvertakenReaderWaitsForTheNextLineStart) {
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    Write(writer, Bytes(kRing + 100, 'x')); // no line end at all
    EXPECT_EQ(Waiting(reader), kRing);
    EXPECT_TRUE(ReadAll(reader).empty());
    Write(writer, Bytes{'y', 'y', '\n', '$', 'A', '\n'});
    EXPECT_EQ(ReadAll(reader), (Bytes{'$', 'A', '\n'}));
    EXPECT_EQ(Errors(reader), CE_RXOVER);
}

TEST_F(DriverTest, WriteLongerThanTheRingWrapsOverItself) {
    uintptr_t writer = Open();
    EXPECT_EQ(Waiting(writer), 1u); // the writer's figure is writeIndex + 1: a fresh ring
    uintptr_t early = Open();
    Write(writer, Numbered(0, 1143));
    uintptr_t atStart = Open();

    Bytes longWrite = Numbered(1143, 2 * kRing + 904);
    EXPECT_EQ(Write(writer, longWrite), 2u * kRing + 904);
    EXPECT_EQ(Waiting(writer), 1143u + 904 + 1); // writeIndex moved on by 904
    // Both readers were overtaken; numbered bytes have no line structure to resume at, so
    // the bytes after the first line end (byte value 10) of what is left come through.
    for (uintptr_t reader : {atStart, early}) {
        EXPECT_EQ(Waiting(reader), kRing);
        Bytes got = ReadAll(reader);
        Bytes left = Tail(longWrite, kRing);
        auto newline = std::find(left.begin(), left.end(), BYTE('\n'));
        EXPECT_EQ(got, Bytes(newline + 1, left.end()));
        EXPECT_EQ(Errors(reader), CE_RXOVER);
    }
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
