// Driver control against the real device manager in a temporary device root: the choice of
// the port index, the driver key, the two start messages, the writer handle and the client
// count, and the device taken down at destruction.
#include "engine/driver_output.h"
#include "fixtures/device_root.h"
#include "fixtures/taken_ports.h"

#include <platform/devices.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every message box with OK and keeps its text and type.
struct Boxes {
    // Entry i here and entry i of types belong to the same box, so both vectors must always grow
    // together.
    std::vector<std::wstring> texts;
    std::vector<UINT> types;
};

// Runs as the automation callback, with the fixture's Boxes as context. Events of other kinds and
// reopened boxes are skipped, so a box is recorded and clicked once and the tests can count boxes
// exactly.
void AnswerBoxes(const AutomationEvent *event, void *context) {
    if (event->kind != AUTOMATION_MESSAGEBOX || event->reopened)
        return;
    auto *boxes = static_cast<Boxes *>(context);
    // A null text is stored as an empty string, which keeps the two vectors the same length.
    boxes->texts.push_back(event->text ? event->text : L"");
    boxes->types.push_back(event->type);
    AutomationClick(event->window, 1);
}

// Compared as a whole with the recorded text, so the accents and the trailing line breaks count.
const std::wstring kLoadMessage = L"No se ha podido cargar el driver del multiplexor.\n\n";
const std::wstring kStartMessage = L"Se ha producido un error al iniciar el multiplexor.\n";

class DriverControl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        // The callback holds a bare pointer to boxes_, a member of the fixture, so TearDown has to
        // clear it before the fixture is destroyed.
        AutomationSetCallback(AnswerBoxes, &boxes_);
    }
    void TearDown() override { AutomationSetCallback(nullptr, nullptr); }

    static bool KeyExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // Gives the sentinel 0xDEADBEEF when the key cannot be opened or Index is not a REG_DWORD:
    // type starts at 0 and only a successful query changes it. A failed read therefore cannot pass
    // for a port number.
    static DWORD KeyIndex() {
        HKEY key = nullptr;
        DWORD type = 0, value = 0xDEADBEEF, size = sizeof value;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueExW(key, L"Index", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                             &size);
            RegCloseKey(key);
        }
        return type == REG_DWORD ? value : 0xDEADBEEF;
    }
    // Tests for the port by opening it, so any failure to open counts as absent. The handle is
    // closed at once and does not stay behind as a client.
    static bool PortExists(int n) {
        std::wstring name = L"COM" + std::to_wstring(n) + L":";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(h);
        return true;
    }

    // Declared first, so the device root is set up before taken_ and torn down after it.
    fixtures::DeviceRoot root_;
    Boxes boxes_;
    fixtures::TakenPorts taken_; // another device's COMn:
};

TEST_F(DriverControl, FirstRunWritesTheKeyWithIndex7) {
    std::unique_ptr<PortOutput> output(CreatePortOutput());
    // A null output is also a valid PortOutput, so only the cast shows that the driver really came
    // up.
    ASSERT_NE(nullptr, dynamic_cast<DriverOutput *>(output.get()));
    EXPECT_EQ(7, output->portIndex);
    EXPECT_TRUE(boxes_.texts.empty());
    EXPECT_EQ(1u, output->ClientCount()) << "the writer alone";

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ, &key));
    // Only one of text and number is compared, depending on type; the other is a filler.
    struct Value {
        const WCHAR *name;
        DWORD type;
        std::wstring text;
        DWORD number;
    };
    const Value values[] = {
        {L"Dll", REG_SZ, L"Tethrix.DLL", 0},
        {L"Prefix", REG_SZ, L"COM", 0},
        {L"Index", REG_DWORD, L"", 7},
        {L"Order", REG_DWORD, L"", 0},
        {L"FriendlyName", REG_SZ, L"Multiplexor de GPS", 0},
    };
    for (DWORD i = 0; i < 5; ++i) {
        WCHAR name[64];
        // nameCount and size go in as capacities and come back as lengths, so they are set afresh
        // for each value.
        DWORD nameCount = 64, type = 0;
        BYTE data[128];
        DWORD size = sizeof data;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegEnumValueW(key, i, name, &nameCount, nullptr, &type, data, &size));
        const Value &v = values[i];
        EXPECT_EQ(std::wstring(v.name), name) << "values in their order";
        EXPECT_EQ(v.type, type) << v.name;
        if (type == REG_SZ) {
            // The stored size is in bytes and includes the terminating null: "COM" takes (3 + 1) *
            // sizeof(WCHAR).
            EXPECT_EQ((v.text.size() + 1) * sizeof(WCHAR), size) << v.name;
            EXPECT_EQ(v.text, reinterpret_cast<const WCHAR *>(data)) << v.name;
        } else {
            EXPECT_EQ(v.number, *reinterpret_cast<const DWORD *>(data)) << v.name;
        }
    }
    RegCloseKey(key);

    // Destroying the output must take the device down too, so COM7: can no longer be opened.
    output.reset();
    EXPECT_FALSE(PortExists(7)) << "closed, then deactivated";
}

// With 7 and 6 occupied the choice falls on 5, and the key must record the index finally used, not
// the first one tried.
TEST_F(DriverControl, ProbingSkipsTakenPortsInItsOrder) {
    taken_.Take(7);
    taken_.Take(6);
    std::unique_ptr<PortOutput> output(CreatePortOutput());
    EXPECT_EQ(5, output->portIndex);
    EXPECT_EQ(5u, KeyIndex());
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(DriverControl, AllPortsTakenGivesTheFirstMessageAndANullOutput) {
    for (int n = 0; n <= 9; ++n)
        taken_.Take(n);
    std::unique_ptr<PortOutput> output(CreatePortOutput());
    EXPECT_EQ(nullptr, dynamic_cast<DriverOutput *>(output.get()));
    // This 0 is the null output's fixed index and does not mean that COM0 was obtained.
    EXPECT_EQ(0, output->portIndex);
    EXPECT_EQ(0u, output->ClientCount());
    ASSERT_EQ(1u, boxes_.texts.size());
    EXPECT_EQ(kLoadMessage, boxes_.texts[0]);
    EXPECT_EQ(MB_OK, boxes_.types[0]) << "an OK button and no icon";
    EXPECT_FALSE(KeyExists()) << "no key is written";
}

TEST_F(DriverControl, AKeyFromAnEarlierRunIsReused) {
    WriteDriverKey(4);
    std::unique_ptr<PortOutput> output(CreatePortOutput());
    // With COM7 free, probing would have chosen 7: the first activation used the key as it was.
    EXPECT_EQ(4, output->portIndex);
    EXPECT_EQ(4u, KeyIndex());
    EXPECT_FALSE(PortExists(7));
}

// The key says 7 but another device now holds COM7, so probing moves on to 6 and Index changes
// from 7 to 6, without a message.
TEST_F(DriverControl, AKeyWhoseIndexWasTakenSinceIsRewritten) {
    WriteDriverKey(7);
    taken_.Take(7);
    std::unique_ptr<PortOutput> output(CreatePortOutput());
    EXPECT_EQ(6, output->portIndex);
    EXPECT_EQ(6u, KeyIndex());
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(DriverControl, AnIndexOfTheWrongTypeGivesTheFirstMessageAndNoDevice) {
    WriteDriverKey(3);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_ALL_ACCESS, &key));
    const WCHAR text[] = L"3";
    // Replaces the number 3 with the string "3" under the same name; sizeof text covers the
    // terminating null as well.
    RegSetValueExW(key, L"Index", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text);
    RegCloseKey(key);

    std::unique_ptr<PortOutput> output(CreatePortOutput());
    EXPECT_EQ(nullptr, dynamic_cast<DriverOutput *>(output.get()));
    ASSERT_EQ(1u, boxes_.texts.size());
    EXPECT_EQ(kLoadMessage, boxes_.texts[0]);
    // Looks at all ten indexes, since a failed start must not leave a device behind on any of
    // them.
    for (int n = 0; n <= 9; ++n)
        EXPECT_FALSE(PortExists(n)) << "COM" << n << " left active";
}

// The device taken away under the output (as when the device manager dies): the next write
// brings it up again on the same port, without a message, and writes on as its writer.
TEST_F(DriverControl, ALostDeviceIsBroughtUpAgainByTheNextWrite) {
    std::unique_ptr<PortOutput> output(CreatePortOutput());
    auto *driver = dynamic_cast<DriverOutput *>(output.get());
    ASSERT_NE(nullptr, driver);
    // Deactivates through the output's own handle without telling the output, which is why the
    // count drops to 0 while the object lives on.
    ASSERT_TRUE(DeactivateDevice(driver->deviceHandle));
    EXPECT_EQ(0u, output->ClientCount());

    EXPECT_EQ(1, output->WriteSentence("$GPTXT,01,01,02,lost*00\r\n"));
    EXPECT_EQ(1u, output->ClientCount()) << "the writer alone, on a fresh device";
    EXPECT_EQ(7, output->portIndex);
    EXPECT_EQ(7u, KeyIndex());
    // Opened after the first write, so the read below must return just the second sentence, with
    // nothing of the "lost" one.
    HANDLE reader = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    const char sentence[] = "$GPTXT,01,01,02,back*00\r\n";
    output->WriteSentence(sentence);
    char buffer[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(sentence), std::string(buffer, got));
    EXPECT_TRUE(boxes_.texts.empty());
    CloseHandle(reader);
    output.reset();
    EXPECT_FALSE(PortExists(7));
}

TEST_F(DriverControl, AHandleLeftOpenMakesTheNewHandleAReader) {
    // An earlier run left COM7 active with a client's handle open on it: that handle was the
    // first open of the module, so it is the writer, and the new handle is a reader.
    WriteDriverKey(7);
    HANDLE earlier = ActivateDeviceEx(kDriverKey, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, earlier);
    // Must come before CreatePortOutput, because the first open decides who is the writer.
    HANDLE client =
        CreateFileW(L"COM7:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);

    std::unique_ptr<PortOutput> output(CreatePortOutput());
    ASSERT_NE(nullptr, dynamic_cast<DriverOutput *>(output.get()));
    // The earlier device still occupies COM7, so the new one lands on 6, yet the count of 2
    // includes the client on COM7.
    EXPECT_EQ(6, output->portIndex);
    EXPECT_EQ(2u, output->ClientCount()) << "the earlier client counts";
    HANDLE reader = CreateFileW(L"COM6:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    // The write still reports 1, so the drop shows only at the reader.
    EXPECT_EQ(1, output->WriteSentence("$GPGGA,dropped*00\r\n"));
    char buffer[64];
    // Starts at 99 so that the 0 expected below has to come from the read itself.
    DWORD got = 99;
    ReadFile(reader, buffer, sizeof buffer, &got, nullptr);
    EXPECT_EQ(0u, got) << "the application's sentences are dropped";

    CloseHandle(reader);
    // The output goes first, while the earlier client and its device are still up; those are then
    // released by hand because the output does not own them.
    output.reset();
    CloseHandle(client);
    DeactivateDevice(earlier);
}

} // namespace
