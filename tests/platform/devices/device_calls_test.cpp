// The client calls on an open device handle, as a program makes them, checked against what
// reached the driver inside the daemon (the probe driver) and against the virtual port
// driver's documented answers.
#include "device_test_support.h"

#include "fixtures/device_root.h"
#include "probe_codes.h"

#include <platform/comm.h>
#include <platform/devices.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace devtest;

namespace {

class ProbeDevice : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = RegisterDevice(L"PRB", 1, L"probe.DLL", 0);
        ASSERT_NE(nullptr, device_) << GetLastError();
    }
    void TearDown() override { DeregisterDevice(device_); }
    fixtures::DeviceRoot root_;
    HANDLE device_ = nullptr;
};

TEST_F(ProbeDevice, OpenPassesAccessAndShareModeAndFailsWithTheDriver) {
    const struct {
        DWORD access, share;
    } cases[] = {{GENERIC_READ, 0},
                 {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
                 {0, FILE_SHARE_READ | FILE_SHARE_WRITE}};
    for (const auto &c : cases) {
        HANDLE port = CreateFileW(L"PRB1:", c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, port);
        DWORD seen[2] = {}, returned = 0;
        ASSERT_TRUE(DeviceIoControl(port, kProbeWhatOpened, nullptr, 0, seen, sizeof seen,
                                    &returned, nullptr));
        EXPECT_EQ(8u, returned);
        EXPECT_EQ(c.access, seen[0]);
        EXPECT_EQ(c.share, seen[1]);
        CloseHandle(port);
    }
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(L"PRB1:", GENERIC_EXECUTE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_NOT_READY), GetLastError());
}

TEST_F(ProbeDevice, ReadWriteSeekAndLastErrorsTravelBack) {
    HANDLE port = OpenPort(L"PRB1:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port);
    char text[16] = {};
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(port, text, sizeof text, &done, nullptr));
    EXPECT_EQ("probe", std::string(text, done));
    ASSERT_TRUE(WriteFile(port, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(3u, done) << "the driver's count, not the caller's";
    EXPECT_EQ(71u, SetFilePointer(port, 7, nullptr, FILE_CURRENT));

    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(port, kProbeFail, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(1234u, GetLastError()) << "set by the driver on the daemon's thread";
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(DeviceIoControl(port, 0x999, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0xdeadbeefu, GetLastError()) << "a driver that sets nothing leaves it alone";
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_FALSE(ReadFile(port, text, sizeof text, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

// Calls on different handles run on daemon threads of their own: four meet inside the driver.
TEST_F(ProbeDevice, EntryPointsRunOnAsManyThreadsAsClients) {
    constexpr int kClients = 4;
    std::vector<HANDLE> ports;
    for (int i = 0; i < kClients; ++i) {
        ports.push_back(OpenPort(L"PRB1:"));
        ASSERT_NE(INVALID_HANDLE_VALUE, ports.back());
    }
    std::vector<BOOL> met(kClients, FALSE);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            int wanted = kClients;
            met[i] = DeviceIoControl(ports[i], kProbeMeet, &wanted, sizeof wanted, nullptr, 0,
                                     nullptr, nullptr);
        });
    for (auto &thread : threads)
        thread.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(met[i]) << i;
        CloseHandle(ports[i]);
    }
}

TEST_F(ProbeDevice, AFailedInitPublishesNothing) {
    SetLastError(0);
    EXPECT_EQ(nullptr, RegisterDevice(L"PRB", 2, L"Probe.dll", 99));
    EXPECT_EQ(DWORD(ERROR_DLL_INIT_FAILED), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPort(L"PRB2:"));
}

// Buffers larger than one packet of the daemon's protocol reach the driver and come back
// whole; out bytes the driver leaves alone keep the caller's; past the documented maximum
// the call fails and writes nothing.
TEST_F(ProbeDevice, ControlBuffersOfAnyLengthTravelWhole) {
    HANDLE port = OpenPort(L"PRB1:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port);
    struct Case {
        DWORD in, out;
    } cases[] = {
        {100, 200000},                 // out bytes the driver leaves alone, beyond one packet
        {70000, 70000},                // each fits a packet, both together do not
        {300000, 300000}, {300000, 0}, // no out buffer
        {40000, 40000},                // one packet, after the large calls
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " in, " << c.out << " out");
        std::vector<unsigned char> in(c.in), out(c.out, 0x5A);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<unsigned char>(i * 7 + i / 251);
        DWORD returned = 0xdeadbeef;
        ASSERT_TRUE(DeviceIoControl(port, kProbeInvert, in.data(), c.in,
                                    c.out ? out.data() : nullptr, c.out, &returned, nullptr));
        const DWORD n = std::min(c.in, c.out);
        EXPECT_EQ(n, returned);
        size_t wrong = 0;
        for (size_t i = 0; i < out.size(); ++i)
            wrong += out[i] != (i < n ? static_cast<unsigned char>(~in[i]) : 0x5A);
        EXPECT_EQ(0u, wrong);
    }

    std::vector<unsigned char> in(DEVICE_IO_CONTROL_MAX_BYTES / 2), out(in.size() + 1, 0x5A);
    DWORD returned = 0xdeadbeef;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(port, kProbeInvert, in.data(), DWORD(in.size()), out.data(),
                                 DWORD(out.size()), &returned, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0xdeadbeefu, returned);
    EXPECT_EQ(0x5A, out[0]);
    EXPECT_TRUE(DeviceIoControl(port, kProbeInvert, in.data(), 1, out.data(), 1, nullptr, nullptr))
        << "the handle still works";
    CloseHandle(port);
}

// The comm API against the virtual port driver's answers, which include leaving buffers
// alone: what the driver does not write keeps the caller's bytes.
TEST(CommApi, CallsReachTheDriverWithItsSizesAndErrors) {
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, device);
    HANDLE writer = OpenPort(L"COM7:");
    HANDLE reader = OpenPort(L"COM7:");
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);

    DCB dcb{};
    ASSERT_TRUE(GetCommState(reader, &dcb));
    EXPECT_EQ(115200u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    dcb.BaudRate = 4800;
    ASSERT_TRUE(SetCommState(reader, &dcb));
    ASSERT_TRUE(GetCommState(reader, &dcb));
    EXPECT_EQ(4800u, dcb.BaudRate);

    ASSERT_TRUE(SetCommMask(reader, EV_RXCHAR));
    DWORD event = 77;
    SetLastError(0);
    EXPECT_FALSE(WaitCommEvent(reader, &event, nullptr));
    EXPECT_EQ(DWORD(ERROR_IO_PENDING), GetLastError());
    EXPECT_EQ(0u, event);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(writer, "$GP", 3, &done, nullptr));
    EXPECT_TRUE(WaitCommEvent(reader, &event, nullptr));
    EXPECT_EQ(EV_RXCHAR, event);

    DWORD errors = 5;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(reader, &errors, &stat));
    EXPECT_EQ(0u, errors);
    EXPECT_EQ(3u, stat.cbInQue);
    ASSERT_TRUE(PurgeComm(reader, PURGE_RXCLEAR));
    DWORD modem = 0;
    ASSERT_TRUE(GetCommModemStatus(reader, &modem));
    EXPECT_EQ(MS_CTS_ON | MS_DSR_ON, modem);
    COMMPROP properties{};
    ASSERT_TRUE(GetCommProperties(reader, &properties));
    EXPECT_EQ(0xFFFF, properties.wPacketLength);
    EXPECT_TRUE(EscapeCommFunction(reader, SETDTR));
    EXPECT_TRUE(SetupComm(reader, 1024, 1024));

    // GET_COMMSTATUS with 12 bytes: TRUE, and neither the buffer nor the length is touched.
    BYTE buffer[12];
    memset(buffer, 0xAB, sizeof buffer);
    DWORD returned = 0xdeadbeef;
    EXPECT_TRUE(DeviceIoControl(reader, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, buffer,
                                sizeof buffer, &returned, nullptr));
    EXPECT_EQ(0xdeadbeefu, returned);
    for (BYTE b : buffer)
        EXPECT_EQ(0xAB, b);
    // With 100000 bytes, more than one packet: TRUE, and all of it filled as in process.
    std::vector<BYTE> status(100000, 0xAB);
    EXPECT_TRUE(DeviceIoControl(reader, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, status.data(),
                                DWORD(status.size()), &returned, nullptr));
    EXPECT_EQ(100000u, returned);
    EXPECT_EQ(std::vector<BYTE>(status.size() - 16, 0),
              std::vector<BYTE>(status.begin() + 16, status.end()))
        << "zeroed beyond the status itself";
    // GET_DCB with 32 bytes fails and writes nothing, last error untouched.
    BYTE big[32];
    memset(big, 0xCD, sizeof big);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(reader, IOCTL_SERIAL_GET_DCB, nullptr, 0, big, sizeof big,
                                 &returned, nullptr));
    EXPECT_EQ(0xdeadbeefu, GetLastError());
    EXPECT_EQ(0xCD, big[0]);

    // A large read and a write longer than one packet go through whole.
    std::vector<char> burst(100000, 'x');
    ASSERT_TRUE(WriteFile(writer, burst.data(), DWORD(burst.size()), &done, nullptr));
    EXPECT_EQ(burst.size(), done);
    std::vector<char> in(200000);
    ASSERT_TRUE(ReadFile(reader, in.data(), DWORD(in.size()), &done, nullptr));
    EXPECT_LE(done, 2047u);

    SetLastError(0);
    EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(writer);
    CloseHandle(reader);
    DeregisterDevice(device);
}

} // namespace
