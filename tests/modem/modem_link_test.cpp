// ModemLink's line cutting and timed waits. The port is a file of the device root opened
// with CreateFileW: ReadFile on it returns at once with what has "arrived" (what the test
// appended since the last read), as the modem port with its immediate-return timeouts
// does. Waits run on the virtual clock, started just below the wrap of the tick counter.
#include "modem/modem_link.h"

#include "fixtures/device_root.h"

#include <platform/files.h>
#include <platform/timing.h>
#include <platform/ui/messages.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class FilePort {
public:
    FilePort() {
        host_ = root_.Host("Temp/port.bin");
        std::ofstream(host_, std::ios::binary).flush();
        handle_ = CreateFileW(L"\\Temp\\port.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~FilePort() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    HANDLE Handle() const { return handle_; }
    void Arrive(const std::string &bytes) {
        std::ofstream(host_, std::ios::binary | std::ios::app) << bytes;
    }
    const fixtures::DeviceRoot &Root() const { return root_; }

private:
    fixtures::DeviceRoot root_;
    std::string host_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class ModemLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(port_.Handle(), INVALID_HANDLE_VALUE);
        link_ = std::make_unique<ModemLink>();
        link_->commHandle = port_.Handle();
    }
    void TearDown() override { PlatformClockUseReal(); }

    FilePort port_;
    std::unique_ptr<ModemLink> link_;
};

constexpr char kSentinel = '\xAA';

TEST_F(ModemLinkTest, ExtractLineCutsLinesAndKeepsTheRest) {
    struct Step {
        std::string arrive; // bytes that arrive before the call
        DWORD max;
        int32_t result;
        std::string line; // dst after the call (result 0: empty)
    };
    struct Case {
        const char *legend;
        std::vector<Step> steps;
    };
    const std::string b300(300, 'x'), b40 = std::string(39, 'y') + "\n";
    const std::string b5000(5000, 'z');
    const Case cases[] = {
        {"two lines in one read",
         {{"AT\r\r\nOK\r\n", 255, 5, "AT\r\r\n"}, {"", 255, 4, "OK\r\n"}, {"", 255, 0, ""}}},
        {"300 bytes without a line feed, max 255",
         {{b300, 255, 255, b300.substr(0, 255)},
          {"", 255, 0, ""},
          {"\n", 255, 46, b300.substr(0, 45) + "\n"}}},
        {"a 40-byte line, max 31", {{b40, 31, 31, b40.substr(0, 31)}, {"", 31, 9, b40.substr(31)}}},
        {"a full buffer without a line feed, max 4096",
         {{b5000, 4096, 4096, b5000.substr(0, 4096)}, {"", 4096, 0, ""}}},
        {"max above the buffer size counts as 4096", {{b5000, 5000, 4096, b5000.substr(0, 4096)}}},
        {"a partial line waits for its end",
         {{"CONNE", 255, 0, ""}, {"", 255, 0, ""}, {"CT 9600\r\n", 255, 14, "CONNECT 9600\r\n"}}},
        {"a bare line ending is a line", {{"\r\n", 255, 2, "\r\n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legend);
        FilePort port;
        ModemLink link;
        link.commHandle = port.Handle();
        for (const Step &s : c.steps) {
            port.Arrive(s.arrive);
            std::vector<char> dst(s.max + 1 + 16, kSentinel);
            ASSERT_EQ(link.ExtractLine(dst.data(), s.max), s.result);
            EXPECT_EQ(std::string(dst.data()), s.line);
            const size_t used = std::min<DWORD>(s.max, kModemBufferSize) + 1;
            for (size_t i = used; i < dst.size(); ++i)
                ASSERT_EQ(dst[i], kSentinel) << "wrote past max + 1 at " << i;
        }
    }
}

TEST_F(ModemLinkTest, LeftOverBytesComeFirstWithoutAnotherRead) {
    port_.Arrive("OK\r\nCONNECT 9600\r\nJEC");
    char dst[256];
    ASSERT_EQ(link_->ExtractLine(dst, 255), 4);
    EXPECT_STREQ(dst, "OK\r\n");
    // The next exchange starts with what the first left behind; with a line buffered the
    // port is not read, so even a port that fails now is not noticed.
    link_->commHandle = INVALID_HANDLE_VALUE;
    ASSERT_EQ(link_->ExtractLine(dst, 255), 14);
    EXPECT_STREQ(dst, "CONNECT 9600\r\n");
    EXPECT_EQ(link_->rxCount, 3u);
    EXPECT_EQ(std::string(link_->rxBuffer, 3), "JEC");
}

TEST_F(ModemLinkTest, FailedReadReturnsMinusOneAndLeavesDstAlone) {
    port_.Arrive("CONN");
    char dst[32];
    ASSERT_EQ(link_->ExtractLine(dst, 31), 0);
    link_->commHandle = INVALID_HANDLE_VALUE;
    memset(dst, kSentinel, sizeof dst);
    EXPECT_EQ(link_->ExtractLine(dst, 31), -1);
    for (char c : dst)
        ASSERT_EQ(c, kSentinel);
    EXPECT_EQ(link_->rxCount, 4u) << "the partial line stays";
}

TEST_F(ModemLinkTest, WaitsCountTicksAcrossTheWrapOfTheCounter) {
    const DWORD start = 0xFFFFFFFFu - 150; // the counter wraps during every wait below
    char dst[256];
    struct Case {
        const char *legend;
        std::string arrived; // already there when the wait starts
        HANDLE port;         // nullptr: the file port
        int32_t abort;
        int32_t result;
        DWORD elapsed;
    } cases[] = {
        {"silence times out after the whole wait", "", nullptr, 0, 0, 1000},
        {"a buffered line comes at once", "OK\r\n", nullptr, 0, 4, 0},
        {"a failed read ends the wait at once", "", INVALID_HANDLE_VALUE, 0, -1, 0},
        {"an abort ends the wait before the first pause", "", nullptr, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legend);
        FilePort port;
        ModemLink link;
        link.commHandle = c.port ? c.port : port.Handle();
        link.abortRequested = c.abort;
        port.Arrive(c.arrived);
        PlatformClockUseVirtual(start, nullptr);
        EXPECT_EQ(link.WaitForLine(dst, 255, 1000), c.result);
        EXPECT_EQ(link.waitStart, start);
        EXPECT_EQ(GetTickCount() - start, c.elapsed);
    }

    // WaitPumping sleeps in 100 ms steps until the time is up (or the abort).
    ModemLink link;
    PlatformClockUseVirtual(start, nullptr);
    link.WaitPumping(250);
    EXPECT_EQ(GetTickCount() - start, 300u);
    link.abortRequested = 1;
    const DWORD before = GetTickCount();
    link.WaitPumping(1000);
    EXPECT_EQ(GetTickCount() - before, 0u);
}

// What a message handler does while a wait pumps: the dialog's Cancel handler sets the abort
// flag; here a posted timer message stands for it, or for the modem's bytes arriving.
ModemLink *handlerLink = nullptr;
FilePort *handlerPort = nullptr;
DWORD handlerTick = 0;
void SetAbort(HWND, UINT, UINT_PTR, DWORD) {
    handlerTick = GetTickCount();
    handlerLink->abortRequested = 1;
}
void Deliver(HWND, UINT, UINT_PTR, DWORD) {
    handlerTick = GetTickCount();
    handlerPort->Arrive("CONNECT 9600\r\n");
}

TEST_F(ModemLinkTest, WaitsDispatchMessagesBetweenPolls) {
    const DWORD start = 0xFFFFFFFFu - 50;
    handlerLink = link_.get();
    handlerPort = &port_;
    char dst[256];
    PumpMessages(); // nothing left over from elsewhere

    // A handler that asks for the abort ends a 75-second wait before its first pause.
    PlatformClockUseVirtual(start, nullptr);
    PostMessageW(nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(&SetAbort));
    EXPECT_EQ(link_->WaitForLine(dst, 255, 75000), 0);
    EXPECT_EQ(handlerTick, start) << "the handler ran inside the wait";
    EXPECT_EQ(GetTickCount() - start, 0u);
    link_->abortRequested = 0;
    PostMessageW(nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(&SetAbort));
    link_->WaitPumping(10000);
    EXPECT_EQ(GetTickCount() - start, 0u);
    EXPECT_EQ(link_->abortRequested, 1);
    link_->abortRequested = 0;

    // Bytes that arrive while the wait pumps are found by the poll after the next pause.
    PlatformClockUseVirtual(start, nullptr);
    PostMessageW(nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(&Deliver));
    EXPECT_EQ(link_->WaitForLine(dst, 255, 75000), 14);
    EXPECT_STREQ(dst, "CONNECT 9600\r\n");
    EXPECT_EQ(GetTickCount() - start, kModemPollMs);

    // PumpMessages empties the queue, each message dispatched once.
    handlerTick = 0;
    PostMessageW(nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(&SetAbort));
    PostMessageW(nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(&Deliver));
    PumpMessages();
    MSG left;
    EXPECT_FALSE(PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(link_->abortRequested, 1);
    EXPECT_EQ(link_->ExtractLine(dst, 255), 14);
}

TEST_F(ModemLinkTest, SendTextWritesTheTextWithoutItsNul) {
    HANDLE out =
        CreateFileW(L"\\Temp\\sent.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    link_->commHandle = out;
    EXPECT_EQ(link_->SendText("JECHO\r\n"), 7);
    EXPECT_EQ(link_->SendText(""), 0);
    CloseHandle(out);
    std::ifstream in(port_.Root().Host("Temp/sent.bin"), std::ios::binary);
    std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sent, "JECHO\r\n");

    link_->commHandle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(link_->SendText("AT\r"), -1);
}

} // namespace
