// The device's port list from "Drivers\Active": which drivers are reported and with what
// name, including names too long for the 64-character buffers.
#include "fixtures/device_root.h"
#include "ui/port_enum.h"
#include "ui/registry_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Found {
    int32_t index;
    int32_t order;
    std::wstring name;
    bool operator==(const Found &) const = default;
};

void PrintTo(const Found &f, std::ostream *os) {
    *os << "{" << f.index << ", " << f.order << ", " << testing::PrintToString(f.name) << "}";
}

class RecordingSink : public PortEnumSink {
public:
    void OnPortFound(int32_t index, int32_t order, const WCHAR *name) override {
        found.push_back({index, order, name});
    }
    std::vector<Found> found;
};

TEST(PortEnum, NothingWithoutTheActiveList) {
    fixtures::DeviceRoot root;
    RecordingSink sink;
    EnumerateComPorts(sink);
    EXPECT_TRUE(sink.found.empty());
}

TEST(PortEnum, ReportsComDriversWithTheirNames) {
    fixtures::DeviceRoot root;
    using uitest::WriteActiveEntry;
    const std::wstring name63(63, L'n');
    const std::wstring name64(64, L'x');
    WriteActiveEntry(L"01", L"Drivers\\BuiltIn\\Serial1", L"COM", 1, 5, L"Puerto serie");
    WriteActiveEntry(L"02", L"Drivers\\Test\\Lower", L"com", 4, -1, L"Minusculas");
    WriteActiveEntry(L"03", L"Drivers\\Test\\Gps", L"GPS", 2, 1, L"Otro prefijo");
    WriteActiveEntry(L"04", L"Drivers\\Test\\Twelve", L"COM", 12, 1, L"Doce");
    WriteActiveEntry(L"05", L"Drivers\\Test\\NoIndex", L"COM", -1, -1, L"Sin indice");
    WriteActiveEntry(L"06", L"Drivers\\BuiltIn\\Unnamed", L"COM", 6, 2, L"");
    WriteActiveEntry(L"07", L"Drivers\\Test\\Long63", L"COM", 8, 3, name63);
    // A name over 63 characters cannot be read into the buffer: the key's last part is used.
    WriteActiveEntry(L"08", L"Drivers\\Test\\Long64", L"COM", 9, 3, name64);
    WriteActiveEntry(L"09", L"Drivers\\Test\\NoPrefix", L"", 3, 3, L"Sin prefijo");
    // A subkey name over 63 characters is passed over; the entries after it still count.
    WriteActiveEntry(std::wstring(70, L'9'), L"Drivers\\Test\\LongSubkey", L"COM", 5, 1, L"Largo");
    WriteActiveEntry(L"11", L"Drivers\\Test\\After", L"COM", 0, 7, L"Despues");
    // "Key" that is not text, and a driver key that does not exist, are passed over.
    uitest::WriteMachineDword(L"Drivers\\Active\\12", L"Key", 7);
    uitest::WriteMachineText(L"Drivers\\Active\\13", L"Key", L"Drivers\\Missing");
    // A driver key path too long for the buffer is passed over.
    WriteActiveEntry(L"14", L"Drivers\\" + std::wstring(60, L'p'), L"COM", 2, 1, L"Ruta larga");

    RecordingSink sink;
    EnumerateComPorts(sink);
    const std::vector<Found> expected = {
        {1, 5, L"Puerto serie"}, {4, -1, L"Minusculas"}, {12, 1, L"Doce"},
        {-1, -1, L"Sin indice"}, {6, 2, L"[Unnamed]"},   {8, 3, name63},
        {9, 3, L"[Long64]"},     {0, 7, L"Despues"},
    };
    EXPECT_EQ(expected, sink.found);
}

TEST(PortEnum, KeyPathWithoutBackslashNamesItselfCutToTheBuffer) {
    fixtures::DeviceRoot root;
    const std::wstring longPath(63, L'k');
    uitest::WriteActiveEntry(L"01", L"Standalone", L"COM", 3, 1, L"");
    uitest::WriteActiveEntry(L"02", longPath, L"COM", 4, 1, L"");
    RecordingSink sink;
    EnumerateComPorts(sink);
    ASSERT_EQ(2u, sink.found.size());
    EXPECT_EQ(L"[Standalone]", sink.found[0].name);
    // "[" and 63 characters and "]" do not fit 63: the end is cut.
    EXPECT_EQ(L"[" + std::wstring(62, L'k'), sink.found[1].name);
}

} // namespace
