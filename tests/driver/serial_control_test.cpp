// The control codes on the loaded module: one table of codes, lengths that pass and fail,
// missing buffers, what is written, the returned length and the last error; then what the
// stored settings and the status answers mean across handles.
#include "driver_harness.h"

#include "tethrix.h"

#include <platform/comm.h>

#include <cstring>
#include <optional>

namespace {

using Bytes = std::vector<BYTE>;

// Set as the last error just before a call; finding it afterwards proves that the call left the
// last error alone.
constexpr DWORD kErrorSentinel = 0xdeadbeef;
// The returned length starts from this value, so a call that writes 0 can be told from one that
// writes nothing.
constexpr DWORD kReturnedSentinel = 0xCCCCCCCCu;
constexpr BYTE kFill = 0xA5;
// The default expectation in Setting::lastError: the sentinel is still there.
constexpr DWORD kUntouched = kErrorSentinel;

// Spells out the byte order the answers must have, lowest byte first: 0x1FF becomes FF 01 00 00.
Bytes Le32(DWORD value) {
    return {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
}

Bytes Zeros(size_t count) { return Bytes(count, 0); }

// A commstatus answer of length bytes: all zero but cbInQue at offset 8.
Bytes CommStatus(size_t length, DWORD waiting) {
    // length must be at least 12, since the four bytes of cbInQue occupy offsets 8 to 11.
    Bytes bytes(length, 0);
    Bytes in = Le32(waiting);
    std::copy(in.begin(), in.end(), bytes.begin() + 8);
    return bytes;
}

// The in buffer of every call: a pattern no stored default matches.
Bytes InPattern(size_t count) {
    // Each byte depends only on its position, so InPattern(4) equals the first 4 bytes of
    // InPattern(64). That lets a row compare a stored setting with a shorter pattern than the
    // buffer that was passed in.
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<BYTE>(0x10 + i);
    }
    return bytes;
}

// What a handle answers before any SET_DCB, byte for byte, 28 in all. The numbers are
// little-endian: 115200 is 0x0001C200, hence 00 C2 01 00.
const Bytes kDefaultDcb = {
    0x1C, 0x00, 0x00, 0x00,             // DCBlength 28
    0x00, 0xC2, 0x01, 0x00,             // BaudRate 115200
    0x5D, 0x60, 0x00, 0x00,             // flag word
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // wReserved, XonLim, XoffLim
    0x08, 0x00, 0x00,                   // ByteSize 8, NOPARITY, ONESTOPBIT
    0x00, 0x00, 0x00, 0x00, 0x00,       // XonChar .. EvtChar
    0x00, 0x00,                         // wReserved1
};

// Eleven rows of 4 bytes and 20 trailing zeros make 64, the shortest out length that the
// properties code accepts in the table.
const Bytes kPortProperties = {
    0xFF, 0xFF, 0xFF, 0xFF, // wPacketLength, wPacketVersion
    0x01, 0x00, 0x00, 0x00, // SP_SERIALCOMM
    0x00, 0x00, 0x00, 0x00, //
    0x10, 0x00, 0x00, 0x00, // dwMaxTxQueue 16
    0x10, 0x00, 0x00, 0x00, // dwMaxRxQueue 16
    0x00, 0x00, 0x02, 0x00, // BAUD_115200
    0x01, 0x00, 0x00, 0x00, // PST_RS232
    0xFF, 0x01, 0x00, 0x00, // capabilities
    0x7F, 0x00, 0x00, 0x00, // settable parameters
    0xFB, 0xFF, 0x07, 0x10, // settable baud rates
    0x0F, 0x00, 0x05, 0x1F, // data bits, stop bits and parity
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Bit values, tested with & in ControlTable, so one row could leave out several buffers at once.
enum Missing { kNone = 0, kIn = 1, kOut = 2, kReturned = 4 };

// What is passed to IOControl. The lengths are sent as given even when the matching buffer is
// null, which keeps the missing-buffer rows apart from the wrong-length rows.
struct Call {
    const char *legend;
    DWORD code;
    DWORD inLength;
    DWORD outLength;
};

// Preparation and expectations of one row. The defaults describe a call that succeeds, writes
// neither the out buffer nor the returned length and leaves the last error alone, so a row names
// only what differs. Designated initialisers must follow the order of the fields here.
struct Setting {
    DWORD waitMask = 0;  // set on the fresh reader before the call
    DWORD stored = 0;    // bytes the writer stores after the reader's open
    int missing = kNone; // buffers passed as null
    BOOL result = TRUE;
    std::optional<DWORD> returned = std::nullopt; // nullopt: left as it was
    Bytes out = {}; // leading bytes of the out buffer; the rest keeps the fill
    DWORD lastError = kUntouched;
    // 0 means no read-back. Rows for refused SET calls use it too, to show that the old value
    // survived.
    DWORD readBack = 0; // a GET code whose answer must then be readBackBytes
    Bytes readBackBytes = {};
};

// Split in two so that a row can give the call by position and the rest by name.
struct ControlCase {
    Call call;
    Setting with;
};

// Every code without an action, with buffers and lengths that would be wrong for any code.
const DWORD kCodesWithoutEffect[] = {
    IOCTL_SERIAL_SET_BREAK_ON,
    IOCTL_SERIAL_SET_BREAK_OFF,
    IOCTL_SERIAL_SET_DTR,
    IOCTL_SERIAL_CLR_DTR,
    IOCTL_SERIAL_SET_RTS,
    IOCTL_SERIAL_CLR_RTS,
    IOCTL_SERIAL_SET_XOFF,
    IOCTL_SERIAL_SET_XON,
    IOCTL_SERIAL_PURGE,
    IOCTL_SERIAL_SET_QUEUE_SIZE,
    IOCTL_SERIAL_IMMEDIATE_CHAR,
    IOCTL_SERIAL_ENABLE_IR,
    IOCTL_SERIAL_DISABLE_IR,
    0x001B0100u,
    0x00000000u,
    0xFFFFFFFFu,
};

// Most codes want one exact length and fail on a shorter or longer one without touching the last
// error, while a null buffer also sets ERROR_INVALID_PARAMETER. Two codes differ. Properties
// accepts 64 bytes or more and leaves the returned length alone. Commstatus succeeds in every row,
// even with a null buffer, but at 12 bytes or fewer it writes nothing.
std::vector<ControlCase> ControlCases() {
    // Goes with a wait that has no event to report: the call returns FALSE, yet it still writes an
    // event of 0 and a returned length of 4.
    const DWORD pending = ERROR_IO_PENDING;
    const DWORD invalid = ERROR_INVALID_PARAMETER;
    std::vector<ControlCase> cases = {
        {{"get mask", IOCTL_SERIAL_GET_WAIT_MASK, 0, 4},
         {.waitMask = 0x1FF, .returned = 4, .out = Le32(0x1FF)}},
        {{"get mask, out 3", IOCTL_SERIAL_GET_WAIT_MASK, 0, 3}, {.result = FALSE}},
        {{"get mask, out 5", IOCTL_SERIAL_GET_WAIT_MASK, 0, 5}, {.result = FALSE}},
        {{"get mask, no out", IOCTL_SERIAL_GET_WAIT_MASK, 0, 4},
         {.missing = kOut, .result = FALSE, .lastError = invalid}},
        {{"set mask", IOCTL_SERIAL_SET_WAIT_MASK, 4, 0},
         {.readBack = IOCTL_SERIAL_GET_WAIT_MASK, .readBackBytes = InPattern(4)}},
        {{"set mask, in 3", IOCTL_SERIAL_SET_WAIT_MASK, 3, 0},
         {.result = FALSE, .readBack = IOCTL_SERIAL_GET_WAIT_MASK, .readBackBytes = Zeros(4)}},
        {{"set mask, in 8", IOCTL_SERIAL_SET_WAIT_MASK, 8, 0},
         {.result = FALSE, .readBack = IOCTL_SERIAL_GET_WAIT_MASK, .readBackBytes = Zeros(4)}},
        {{"set mask, no in", IOCTL_SERIAL_SET_WAIT_MASK, 4, 0},
         {.missing = kIn,
          .result = FALSE,
          .lastError = invalid,
          .readBack = IOCTL_SERIAL_GET_WAIT_MASK,
          .readBackBytes = Zeros(4)}},

        {{"wait, RXCHAR, data", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
         {.waitMask = EV_RXCHAR, .stored = 5, .returned = 4, .out = Le32(EV_RXCHAR)}},
        {{"wait, RXCHAR|CTS, data", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
         {.waitMask = EV_RXCHAR | EV_CTS, .stored = 1, .returned = 4, .out = Le32(EV_RXCHAR)}},
        {{"wait, RXCHAR, no data", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
         {.waitMask = EV_RXCHAR,
          .result = FALSE,
          .returned = 4,
          .out = Le32(0),
          .lastError = pending}},
        {{"wait, mask 0, data", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
         {.stored = 5, .result = FALSE, .returned = 4, .out = Le32(0), .lastError = pending}},
        {{"wait, CTS only, data", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
         {.waitMask = EV_CTS,
          .stored = 5,
          .result = FALSE,
          .returned = 4,
          .out = Le32(0),
          .lastError = pending}},
        {{"wait, out 8", IOCTL_SERIAL_WAIT_ON_MASK, 0, 8},
         {.waitMask = EV_RXCHAR, .stored = 5, .result = FALSE}},
        {{"wait, no out", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
         {.waitMask = EV_RXCHAR,
          .stored = 5,
          .missing = kOut,
          .result = FALSE,
          .lastError = invalid}},

        {{"status, out 20", IOCTL_SERIAL_GET_COMMSTATUS, 0, 20},
         {.stored = 3, .returned = 20, .out = CommStatus(20, 3)}},
        {{"status, out 16", IOCTL_SERIAL_GET_COMMSTATUS, 0, 16},
         {.stored = 2047, .returned = 16, .out = CommStatus(16, 2047)}},
        {{"status, out 12", IOCTL_SERIAL_GET_COMMSTATUS, 0, 12}, {.stored = 3}},
        {{"status, out 0", IOCTL_SERIAL_GET_COMMSTATUS, 0, 0}, {.stored = 3}},
        {{"status, no out", IOCTL_SERIAL_GET_COMMSTATUS, 0, 20}, {.stored = 3, .missing = kOut}},

        {{"modem", IOCTL_SERIAL_GET_MODEMSTATUS, 0, 4}, {.returned = 4, .out = Le32(0x30)}},
        {{"modem, out 8", IOCTL_SERIAL_GET_MODEMSTATUS, 0, 8}, {.result = FALSE}},

        {{"properties, out 64", IOCTL_SERIAL_GET_PROPERTIES, 0, 64}, {.out = kPortProperties}},
        {{"properties, out 100", IOCTL_SERIAL_GET_PROPERTIES, 0, 100}, {.out = kPortProperties}},
        {{"properties, out 63", IOCTL_SERIAL_GET_PROPERTIES, 0, 63}, {.result = FALSE}},
        {{"properties, no out", IOCTL_SERIAL_GET_PROPERTIES, 0, 64},
         {.missing = kOut, .result = FALSE, .lastError = invalid}},

        {{"set timeouts", IOCTL_SERIAL_SET_TIMEOUTS, 20, 0},
         {.readBack = IOCTL_SERIAL_GET_TIMEOUTS, .readBackBytes = InPattern(20)}},
        {{"set timeouts, in 19", IOCTL_SERIAL_SET_TIMEOUTS, 19, 0},
         {.result = FALSE, .readBack = IOCTL_SERIAL_GET_TIMEOUTS, .readBackBytes = Zeros(20)}},
        {{"set timeouts, in 24", IOCTL_SERIAL_SET_TIMEOUTS, 24, 0},
         {.result = FALSE, .readBack = IOCTL_SERIAL_GET_TIMEOUTS, .readBackBytes = Zeros(20)}},
        {{"get timeouts", IOCTL_SERIAL_GET_TIMEOUTS, 0, 20}, {.returned = 20, .out = Zeros(20)}},
        {{"get timeouts, out 21", IOCTL_SERIAL_GET_TIMEOUTS, 0, 21}, {.result = FALSE}},
        {{"get timeouts, no out", IOCTL_SERIAL_GET_TIMEOUTS, 0, 20},
         {.missing = kOut, .result = FALSE, .lastError = invalid}},

        {{"get dcb", IOCTL_SERIAL_GET_DCB, 0, 28}, {.returned = 28, .out = kDefaultDcb}},
        {{"get dcb, no returned length", IOCTL_SERIAL_GET_DCB, 0, 28},
         {.missing = kReturned, .out = kDefaultDcb}},
        {{"get dcb, out 32", IOCTL_SERIAL_GET_DCB, 0, 32}, {.result = FALSE}},
        {{"get dcb, out 27", IOCTL_SERIAL_GET_DCB, 0, 27}, {.result = FALSE}},
        {{"set dcb", IOCTL_SERIAL_SET_DCB, 28, 0},
         {.readBack = IOCTL_SERIAL_GET_DCB, .readBackBytes = InPattern(28)}},
        {{"set dcb, in 30", IOCTL_SERIAL_SET_DCB, 30, 0},
         {.result = FALSE, .readBack = IOCTL_SERIAL_GET_DCB, .readBackBytes = kDefaultDcb}},
        {{"set dcb, no in", IOCTL_SERIAL_SET_DCB, 28, 0},
         {.missing = kIn,
          .result = FALSE,
          .lastError = invalid,
          .readBack = IOCTL_SERIAL_GET_DCB,
          .readBackBytes = kDefaultDcb}},

        {{"client count", IOCTL_GET_CLIENT_COUNT, 0, 4}, {.returned = 4, .out = Le32(2)}},
        {{"client count, out 8", IOCTL_GET_CLIENT_COUNT, 0, 8}, {.result = FALSE}},
        {{"client count, out 0", IOCTL_GET_CLIENT_COUNT, 0, 0}, {.result = FALSE}},
        {{"client count, no out", IOCTL_GET_CLIENT_COUNT, 0, 4},
         {.missing = kOut, .result = FALSE, .lastError = invalid}},
    };
    // With only stored set, the defaults require success and an untouched out buffer. The 3 stored
    // bytes must still be readable afterwards, which for IOCTL_SERIAL_PURGE means that nothing was
    // purged.
    for (DWORD code : kCodesWithoutEffect) {
        cases.push_back({{"code without effect", code, 4, 16}, {.stored = 3}});
    }
    return cases;
}

// Each row gets its own reader: set the mask, store bytes, make the call between sentinels,
// compare everything it could have changed, read a setting back, then drain the data and close.
TEST_F(DriverTest, ControlTable) {
    // Opened first and kept for the whole table, so every row's handle is a reader and the client
    // count row sees 2 handles.
    uintptr_t writer = Open();
    // Longer than any inLength in the table; the largest is 30.
    const Bytes in = InPattern(64);
    for (const auto &[call, c] : ControlCases()) {
        SCOPED_TRACE(testing::Message()
                     << call.legend << " (code 0x" << std::hex << call.code << ")");
        // A new handle starts with default settings and nothing waiting, so no row depends on the
        // rows before it.
        uintptr_t reader = Open();
        // A fresh handle's mask is already 0, as the read-back of the refused SET_WAIT_MASK rows
        // shows.
        if (c.waitMask != 0) {
            ASSERT_TRUE(Com().IOControl(reader, IOCTL_SERIAL_SET_WAIT_MASK, &c.waitMask, 4, nullptr,
                                        0, nullptr));
        }
        // Must follow the reader's open, because a reader receives only bytes written after it. No
        // row stores more than 2047, the most a reader can have waiting before the count wraps.
        Write(writer, Numbered(0, c.stored));

        // Larger than the longest outLength, 100, so a write past the stated length shows up as
        // damaged fill instead of running off the buffer.
        Bytes out(128, kFill);
        DWORD returned = kReturnedSentinel;
        // Placed directly before the call, since the set-up calls above may have changed the last
        // error.
        SetLastError(kErrorSentinel);
        BOOL result =
            Com().IOControl(reader, call.code, (c.missing & kIn) ? nullptr : in.data(),
                            call.inLength, (c.missing & kOut) ? nullptr : out.data(),
                            call.outLength, (c.missing & kReturned) ? nullptr : &returned);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(GetLastError(), c.lastError);
        // Rows without a returned value expect the sentinel; this also holds for the row that
        // passes no pointer for it.
        EXPECT_EQ(returned, c.returned.value_or(kReturnedSentinel));
        Bytes expected = c.out;
        // Padding with the fill checks the whole buffer at once: "get mask" expects FF 01 00 00
        // followed by 124 bytes of 0xA5.
        expected.resize(out.size(), kFill);
        EXPECT_EQ(out, expected);

        if (c.readBack != 0) {
            // Sized by the expected answer because the GET codes used here accept only their exact
            // length. Starting from the fill keeps an unwritten answer from matching the zero
            // defaults.
            Bytes answer(c.readBackBytes.size(), kFill);
            // Reuses returned, whose value from the tested call has been checked by now.
            EXPECT_TRUE(Com().IOControl(reader, c.readBack, nullptr, 0, answer.data(),
                                        static_cast<DWORD>(answer.size()), &returned));
            EXPECT_EQ(answer, c.readBackBytes);
        }
        // No call changes the data path.
        EXPECT_EQ(ReadAll(reader), Numbered(0, c.stored));
        // Keeps the number of open handles at 2 for the next row. If an assertion leaves the loop
        // early, TearDown closes the reader instead.
        Close(reader);
    }
}

// Takes the entry points as a parameter because Com() is a protected member of the fixture, out of
// reach for a free function.
DCB GetDcb(const TethrixEntryPoints &com, uintptr_t open) {
    DCB dcb{};
    DWORD returned = 0;
    // If the call fails, the zeroed DCB is still returned and the caller's baud rate comparison
    // fails as well.
    EXPECT_TRUE(
        com.IOControl(open, IOCTL_SERIAL_GET_DCB, nullptr, 0, &dcb, sizeof(dcb), &returned));
    return dcb;
}

// Both handles are readers, since the writer opened first. Changing one DCB must not show in the
// other.
TEST_F(DriverTest, SettingsBelongToTheirHandle) {
    uintptr_t writer = Open();
    uintptr_t first = Open();
    uintptr_t second = Open();
    // Starting from the stored DCB changes the baud rate alone and leaves the other fields at
    // their defaults.
    DCB dcb = GetDcb(Com(), first);
    dcb.BaudRate = CBR_4800;
    ASSERT_TRUE(
        Com().IOControl(first, IOCTL_SERIAL_SET_DCB, &dcb, sizeof(dcb), nullptr, 0, nullptr));
    EXPECT_EQ(GetDcb(Com(), first).BaudRate, 4800u);
    EXPECT_EQ(GetDcb(Com(), second).BaudRate, 115200u);

    // The readers now differ in baud rate, yet both must get the same 300 bytes: the setting is
    // stored but does not shape the stream.
    Write(writer, Numbered(0, 300));
    EXPECT_EQ(ReadAll(first), Numbered(0, 300));
    EXPECT_EQ(ReadAll(second), Numbered(0, 300));
}

TEST_F(DriverTest, PurgeKeepsTheWaitingBytes) {
    uintptr_t writer = Open();
    uintptr_t reader = Open();
    Write(writer, Numbered(0, 40));
    // Both receive flags are set, the combination that would discard input on a port that acts on
    // a purge.
    DWORD flags = PURGE_RXCLEAR | PURGE_RXABORT;
    EXPECT_TRUE(
        Com().IOControl(reader, IOCTL_SERIAL_PURGE, &flags, sizeof(flags), nullptr, 0, nullptr));
    EXPECT_EQ(ReadAll(reader), Numbered(0, 40));
}

// The writer counts like any other handle, and the figure is the same whichever handle asks.
TEST_F(DriverTest, ClientCountCountsEveryOpenHandle) {
    uintptr_t application = Open();
    EXPECT_EQ(ClientCount(application), 1u);
    uintptr_t firstClient = Open();
    uintptr_t secondClient = Open();
    EXPECT_EQ(ClientCount(application), 3u);
    EXPECT_EQ(ClientCount(secondClient), 3u);
    Close(firstClient);
    EXPECT_EQ(ClientCount(application), 2u);
}

// The writer's mark makes its bytes-waiting figure writeIndex + 1 and always reports an event,
// while its reads stay empty.
TEST_F(DriverTest, WriterHandleStatusComesFromItsMark) {
    uintptr_t writer = Open();
    DWORD mask = EV_RXCHAR;
    ASSERT_TRUE(Com().IOControl(writer, IOCTL_SERIAL_SET_WAIT_MASK, &mask, 4, nullptr, 0, nullptr));
    for (DWORD written : {0u, 10u, DWORD(kRing) - 11}) {
        Write(writer, Numbered(0, written));
        SCOPED_TRACE(written);
        DWORD event = 0;
        DWORD returned = 0;
        SetLastError(kErrorSentinel);
        EXPECT_TRUE(
            Com().IOControl(writer, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &event, 4, &returned));
        EXPECT_EQ(event, EV_RXCHAR);
        EXPECT_EQ(GetLastError(), kErrorSentinel);
        BYTE buffer[8];
        EXPECT_EQ(Com().Read(writer, buffer, sizeof(buffer)), 0u);
    }
    // kRing - 1 stored from a fresh ring: writeIndex kRing - 1.
    EXPECT_EQ(Waiting(writer), DWORD(kRing));
    Write(writer, Numbered(0, 1));
    EXPECT_EQ(Waiting(writer), 1u);
}

} // namespace
