// HostSerial.dll through the daemon on a pseudo-terminal: the test holds the master end
// as the "receiver"; the port is mapped with devctl or a built-in key.
#include "device_test_support.h"

#include "fixtures/device_root.h"
#include "fixtures/pty_pair.h"
#include "fixtures/run_program.h"

#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/devices.h>

#include <gtest/gtest.h>

#include <platform/registry.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace devtest;

namespace {

class HostSerial : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        WriteDriverKey(L"Drivers\\BuiltIn\\Serial3", L"HostSerial.dll", L"COM", 3);
        WriteKeyString(L"Drivers\\BuiltIn\\Serial3", L"HostDevice",
                       std::wstring(pty_.SlavePath().begin(), pty_.SlavePath().end()));
        DWORD changes = 0;
        ASSERT_TRUE(PlatformDeviceManagerSyncBuiltIn(&changes));
        port_ = OpenPort(L"COM3:");
        ASSERT_NE(INVALID_HANDLE_VALUE, port_) << GetLastError();
        ASSERT_TRUE(SetImmediateReads(port_));
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
    }

    // Reads until `count` bytes came, polling as a GPS program does.
    std::string ReadBytes(size_t count) { return devtest::ReadBytes(port_, count); }

    speed_t TtySpeed() {
        termios tio{};
        tcgetattr(pty_.MasterFd(), &tio);
        return cfgetospeed(&tio);
    }

    fixtures::DeviceRoot root_;
    fixtures::PtyPair pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(HostSerial, BytesTravelBothWaysAndTheOpenIsExclusive) {
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPort(L"COM3:"));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());

    char buffer[64];
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(0u, got) << "immediate-return read with nothing buffered";

    const std::string sentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,*47\r\n";
    ASSERT_TRUE(pty_.Write(sentence));
    EXPECT_EQ(sentence, ReadBytes(sentence.size()))
        << "bytes from the line reach a handle whose last read came back empty: a host serial "
           "port's empty reads always ask the driver";

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port_, "$PSRF103*00\r\n", 13, &written, nullptr));
    EXPECT_EQ(13u, written);
    EXPECT_EQ("$PSRF103*00\r\n", pty_.ReadUntil("\r\n"));

    ASSERT_TRUE(CloseHandle(port_));
    port_ = OpenPort(L"COM3:");
    EXPECT_NE(INVALID_HANDLE_VALUE, port_) << "free again once closed";
}

TEST_F(HostSerial, DcbBaudRatesReachTheTty) {
    const struct {
        DWORD baud;
        speed_t speed;
    } rates[] = {{4800, B4800},   {9600, B9600},   {19200, B19200},
                 {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto &rate : rates) {
        DCB dcb{};
        ASSERT_TRUE(GetCommState(port_, &dcb));
        dcb.BaudRate = rate.baud;
        ASSERT_TRUE(SetCommState(port_, &dcb)) << rate.baud;
        EXPECT_EQ(rate.speed, TtySpeed()) << rate.baud;
        DCB back{};
        ASSERT_TRUE(GetCommState(port_, &back));
        EXPECT_EQ(rate.baud, back.BaudRate);
        EXPECT_EQ(8, back.ByteSize);
    }
    DCB bad{};
    ASSERT_TRUE(GetCommState(port_, &bad));
    bad.BaudRate = 300;
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port_, &bad));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(speed_t(B115200), TtySpeed()) << "a refused DCB leaves the tty alone";
}

// None of these reads may wait for bytes that never come: each ends with what is buffered.
TEST_F(HostSerial, ReadTimeoutsReturnWithWhatIsBuffered) {
    ASSERT_TRUE(pty_.Write("0123456789"));
    DWORD status = 0;
    COMSTAT stat{};
    ASSERT_TRUE(
        WaitUntil([&] { return ClearCommError(port_, &status, &stat) && stat.cbInQue == 10; }));

    const COMMTIMEOUTS cases[] = {
        {MAXDWORD, MAXDWORD, 5000, 0, 0}, // returns with the first bytes at once
        {0, 0, 20, 0, 0},                 // total time-out: what came within it
        {10, 0, 0, 0, 0},                 // interval time-out after the last byte
    };
    for (const COMMTIMEOUTS &timeouts : cases) {
        COMMTIMEOUTS set = timeouts;
        ASSERT_TRUE(SetCommTimeouts(port_, &set));
        char buffer[100];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ("0123456789", std::string(buffer, got)) << timeouts.ReadIntervalTimeout;
        ASSERT_TRUE(pty_.Write("0123456789"));
        ASSERT_TRUE(
            WaitUntil([&] { return ClearCommError(port_, &status, &stat) && stat.cbInQue == 10; }));
    }
}

TEST_F(HostSerial, PurgeLinesAndProperties) {
    ASSERT_TRUE(pty_.Write("stale bytes"));
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(
        WaitUntil([&] { return ClearCommError(port_, &errors, &stat) && stat.cbInQue == 11; }));
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT));
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(0u, stat.cbInQue);

    for (DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS})
        EXPECT_TRUE(EscapeCommFunction(port_, function)) << function;
    EXPECT_FALSE(EscapeCommFunction(port_, 77));
    DWORD modem = 0xdeadbeef;
    EXPECT_TRUE(GetCommModemStatus(port_, &modem));
    EXPECT_EQ(0u, modem & ~(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON));
    COMMPROP properties{};
    ASSERT_TRUE(GetCommProperties(port_, &properties));
    EXPECT_EQ(0x00020000u, properties.dwMaxBaud);
    EXPECT_TRUE(SetupComm(port_, 4096, 4096));
}

// A read without time-outs waits for its bytes; taking the port away must end it.
TEST_F(HostSerial, DeactivationEndsAReadThatWaits) {
    COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &none));
    auto reading = std::async(std::launch::async, [&] {
        char buffer[64];
        DWORD got = 0;
        ReadFile(port_, buffer, sizeof buffer, &got, nullptr);
        return got;
    });
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\Serial3"));
    DWORD changes = 0;
    ASSERT_TRUE(PlatformDeviceManagerSyncBuiltIn(&changes));
    EXPECT_EQ(1u, changes);
    ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0u, reading.get());
}

// A host path whose name is not UTF-8 reaches the tty: its byte travels through the registry
// as U+DC80+byte and comes back as the same byte.
TEST_F(HostSerial, AHostPathThatIsNotUtf8StillOpens) {
    const std::string link = root_.Host("gps\xFF");
    ASSERT_EQ(0, symlink(pty_.SlavePath().c_str(), link.c_str()));
    std::wstring host(root_.Path().begin(), root_.Path().end());
    host += L"/gps";
    host.push_back(wchar_t(0xDCFF));
    WriteDriverKey(L"Drivers\\BuiltIn\\Serial4", L"HostSerial.dll", L"COM", 4);
    WriteKeyString(L"Drivers\\BuiltIn\\Serial4", L"HostDevice", host);
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    DWORD changes = 0;
    ASSERT_TRUE(PlatformDeviceManagerSyncBuiltIn(&changes));
    port_ = OpenPort(L"COM4:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port_) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port_, "$PSRF103*00\r\n", 13, &written, nullptr));
    EXPECT_EQ("$PSRF103*00\r\n", pty_.ReadUntil("\r\n"));
}

// The receiver unplugged and plugged back, behind the link it was mapped by: the handle stays
// valid throughout. Reads give nothing while the device is away, also while the path is a
// folder or a regular file (whose bytes must not come out of the port), writes fail, and
// `devctl devices` says the port waits. Once a tty is at the path again it is opened with the
// handle's DCB and its bytes arrive. The device is taken for gone both when the path stops
// naming the open tty (the tty itself still alive), when the tty hangs up, and when its other
// side closes.
TEST(HostSerialReplug, TheHandleComesBackWithTheDeviceAtItsPath) {
    fixtures::DeviceRoot root;
    const std::string devctl = BinPath("devctl");
    const std::string link = root.Host("usb-GPS_Receiver-if00");
    auto first = std::make_unique<fixtures::PtyPair>();
    ASSERT_EQ(0, symlink(first->SlavePath().c_str(), link.c_str()));
    auto mapped = fixtures::RunProgram(devctl, {"map", "COM5", link});
    ASSERT_EQ(0, mapped.status) << mapped.err;
    HANDLE port = OpenPort(L"COM5:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port) << GetLastError();
    ASSERT_TRUE(SetImmediateReads(port));
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 38400;
    ASSERT_TRUE(SetCommState(port, &dcb));

    std::string got;
    auto readSome = [&] {
        char buffer[256];
        DWORD n = 0;
        EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &n, nullptr)) << GetLastError();
        got.append(buffer, n);
    };
    auto state = [&] {
        auto listed = fixtures::RunProgram(devctl, {"devices"});
        size_t at = listed.out.find("COM5:");
        return at == std::string::npos ? std::string("(not listed)")
                                       : listed.out.substr(at, listed.out.find('\n', at) - at);
    };
    ASSERT_TRUE(first->Write("$FIRST\r\n"));
    ASSERT_TRUE(WaitUntil([&] {
        readSome();
        return got == "$FIRST\r\n";
    }));
    EXPECT_EQ(std::string::npos, state().find("waiting")) << state();

    // What is at the path in turn while the device is away; none of it is the receiver.
    const std::string fileBytes = "$GPRMC,not a receiver\r\n";
    const struct {
        const char *what;
        std::function<void()> put, remove;
    } away[] = {
        {"a folder", [&] { ASSERT_EQ(0, mkdir(link.c_str(), 0755)); },
         [&] { ASSERT_EQ(0, rmdir(link.c_str())); }},
        {"a regular file", [&] { std::ofstream(link) << fileBytes; },
         [&] { ASSERT_EQ(0, unlink(link.c_str())); }},
    };
    ASSERT_EQ(0, unlink(link.c_str())); // the first tty itself stays open
    for (const auto &step : away) {
        step.put();
        ASSERT_TRUE(WaitUntil([&] {
            readSome();
            return state().find("waiting for its device") != std::string::npos;
        })) << step.what;
        got.clear();
        if (first) {
            ASSERT_TRUE(first->Write("$STALE\r\n"));
        }
        // Several of the once-a-second looks at the path, reading as a GPS program does.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < until) {
            readSome();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ("", got) << step.what;
        EXPECT_NE(std::string::npos, state().find("waiting for its device")) << step.what;
        first.reset(); // from the second step on, the first tty is gone too
        DWORD written = 0;
        EXPECT_FALSE(WriteFile(port, "$PSRF*00\r\n", 10, &written, nullptr)) << step.what;
        step.remove();
    }

    auto second = std::make_unique<fixtures::PtyPair>();
    ASSERT_EQ(0, symlink(second->SlavePath().c_str(), link.c_str()));
    got.clear();
    ASSERT_TRUE(WaitUntil([&] {
        second->Write("$SECOND\r\n");
        readSome();
        return got.find("$SECOND\r\n") != std::string::npos;
    })) << "the device at the link never reached the handle";
    EXPECT_EQ(std::string::npos, got.find("STALE")) << got;
    termios tio{};
    ASSERT_EQ(0, tcgetattr(second->MasterFd(), &tio));
    EXPECT_EQ(speed_t(B38400), cfgetospeed(&tio)) << "the handle's DCB on the new tty";
    EXPECT_EQ(std::string::npos, state().find("waiting")) << state();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, "$PSRF*00\r\n", 10, &written, nullptr));
    EXPECT_EQ("$PSRF*00\r\n", second->ReadUntil("\r\n"));

    // A hang-up of the tty itself, as a USB serial adapter's tty has when it is unplugged:
    // its reads then return 0 with POLLHUP. Only root may hang up a tty.
    if (geteuid() == 0) {
        int hangUp = open(second->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(hangUp, 0);
        ASSERT_EQ(0, ioctl(hangUp, TIOCVHANGUP));
        close(hangUp);
        ASSERT_TRUE(WaitUntil([&] {
            readSome();
            return state().find("waiting for its device") != std::string::npos;
        })) << "a hung-up tty is a device gone";
        got.clear();
        ASSERT_TRUE(WaitUntil([&] {
            second->Write("$AGAIN\r\n");
            readSome();
            return got.find("$AGAIN\r\n") != std::string::npos;
        })) << "the same tty, opened again after its hang-up";
    }

    second->CloseMaster(); // the other side closes
    ASSERT_TRUE(WaitUntil([&] {
        readSome();
        return state().find("waiting for its device") != std::string::npos;
    }));
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_EQ(std::string::npos, state().find("waiting")) << "no handle waits any more";
}

TEST(HostSerialTool, MapAndUnmapWithoutRestartingTheClient) {
    fixtures::DeviceRoot root;
    fixtures::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string devctl = BinPath("devctl");

    auto mapped =
        fixtures::RunProgram(devctl, {"map", "COM4", pty.SlavePath(), "--name", "GPS USB"});
    ASSERT_EQ(0, mapped.status) << mapped.err;
    HANDLE port = OpenPort(L"COM4:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port) << GetLastError();
    auto listed = fixtures::RunProgram(devctl, {"devices"});
    EXPECT_EQ(0, listed.status);
    EXPECT_NE(std::string::npos, listed.out.find("COM4:  1 ")) << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("Host serial port driver")) << listed.out;
    CloseHandle(port);

    auto taken = fixtures::RunProgram(devctl, {"map", "COM4", "/dev/null"});
    EXPECT_EQ(0, taken.status) << "remapping a host port moves it: " << taken.err;
    auto unmapped = fixtures::RunProgram(devctl, {"unmap", "COM4"});
    EXPECT_EQ(0, unmapped.status) << unmapped.err;
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPort(L"COM4:"));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());

    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"map", "COM12", "/dev/null"},
          {"unmap", "COM4"},
          {"map"},
          {"cat", "LPT1"}}) {
        auto result = fixtures::RunProgram(devctl, bad);
        EXPECT_NE(0, result.status) << bad[0];
        EXPECT_FALSE(result.err.empty()) << bad[0];
    }
}

} // namespace
