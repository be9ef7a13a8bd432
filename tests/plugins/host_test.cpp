// The plug-in host with real modules: what it loads from the program's folder, in which
// order every node is called, what a declining or broken module leaves behind, and the
// command range. The probe modules report each call through PluginProbe below.
#include "plugin_harness.h"

#include "engine/mux_engine.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Call {
    std::string who; // "A.InstallMenus"
    const void *a;
    const void *b;
    uint32_t value;
    FixRecord fix; // OnFix: the record as the plug-in saw it during the call
};
std::vector<Call> calls;

std::vector<std::string> Who() {
    std::vector<std::string> names;
    for (const Call &c : calls)
        names.push_back(c.who);
    return names;
}

const Call &Find(const std::string &who) {
    for (const Call &c : calls)
        if (c.who == who)
            return c;
    static const Call none{};
    ADD_FAILURE() << "no call " << who;
    return none;
}

std::string Probe(const std::string &file) { return std::string(PROBE_MODULES_DIR "/") + file; }

bool IsZero(const FixRecord &record) {
    static const FixRecord zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

// A node linked by the test itself, as if a plug-in had been loaded before.
HMODULE LocalUnload(PluginNode *) { return nullptr; }
int32_t LocalInstallMenus(PluginNode *, HMENU, HMENU, uint32_t *next) {
    calls.push_back({"local.InstallMenus", nullptr, nullptr, *next, {}});
    return 0;
}
int32_t LocalOnCommand(PluginNode *, HWND, uint32_t) { return 0; }
int32_t LocalOnFix(PluginNode *, const FixRecord *) { return 0; }
int32_t LocalOnCycle(PluginNode *, const MuxEngine *) { return 0; }
const PluginOps kLocalOps = {LocalUnload, LocalInstallMenus, LocalOnCommand, LocalOnFix,
                             LocalOnCycle};

using fixtures::Sentence;
const std::string kGga = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGsa = Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
const std::string kRmc =
    Sentence("GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    void TearDown() override { calls.clear(); }

    // A and B, found and loaded in that order.
    void LoadAB() {
        folder.Add(Probe("qza.dll"));
        folder.Add(Probe("qzb.dll"));
        ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 2);
    }

    plugintest::ProgramFolder folder;
    plugintest::FrameMenu menu;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void
PluginProbe(const char *plugin, const char *event, const void *a, const void *b, uint32_t value) {
    Call call{std::string(plugin) + "." + event, a, b, value, {}};
    if (std::strcmp(event, "OnFix") == 0)
        call.fix = *static_cast<const FixRecord *>(a);
    calls.push_back(call);
}

TEST_F(PluginHost, LoadsInSearchOrderAndInstallsMenusFromTheHeadWithOneCounter) {
    LoadAB();
    EXPECT_EQ(Who(),
              (std::vector<std::string>{"A.Load", "B.Load", "B.InstallMenus", "A.InstallMenus"}));
    // B was offered the list that A had just started: A's node, which A's calls carry.
    EXPECT_EQ(Find("A.Load").b, nullptr);
    EXPECT_EQ(Find("B.Load").b, PluginList->next);
    // The counter starts at 32800 and B's one identifier is gone when A's turn comes.
    EXPECT_EQ(Find("B.InstallMenus").value, 32800u);
    EXPECT_EQ(Find("A.InstallMenus").value, 32801u);
    for (const char *who : {"A.InstallMenus", "B.InstallMenus"}) {
        EXPECT_EQ(Find(who).a, menu.plugins) << who;
        EXPECT_EQ(Find(who).b, menu.help) << who;
    }
    EXPECT_EQ(plugintest::MenuItems(menu.plugins),
              (std::vector<std::string>{"33000 Configuración", "0 ", "32800 B0", "32801 A0",
                                        "32802 A1"}));
    EXPECT_EQ(plugintest::MenuItems(menu.help).size(), 2u); // the host adds nothing itself
}

TEST_F(PluginHost, CommandsOfThePluginRangeReachEveryNodeFromTheHead) {
    LoadAB();
    HWND frame = reinterpret_cast<HWND>(0x5150);
    struct Case {
        uint32_t id;
        bool routed;
    };
    for (Case c : {Case{32800, true}, Case{32801, true}, Case{32899, true}, Case{32799, false},
                   Case{32900, false}, Case{33000, false}}) {
        calls.clear();
        DispatchPluginCommand(frame, c.id);
        if (!c.routed) {
            EXPECT_TRUE(calls.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(Who(), (std::vector<std::string>{"B.OnCommand", "A.OnCommand"})) << c.id;
        for (const Call &call : calls) {
            EXPECT_EQ(call.a, frame);
            EXPECT_EQ(call.value, c.id);
        }
    }
}

TEST_F(PluginHost, AClosedCycleReachesEachNodeCycleFirstAndTheRecordIsZeroedAfterwards) {
    LoadAB();
    MuxEngine engine;
    engine.output = new fixtures::RecordingOutput(7);
    engine.ReplaceSource(new fixtures::MemorySource({kGga, kGsa, "", kRmc}));
    calls.clear();

    EXPECT_FALSE(engine.Poll()); // GGA and GSA, then no complete line: no plug-in is called
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(engine.Poll()); // the RMC closes the cycle
    ASSERT_EQ(Who(), (std::vector<std::string>{"B.OnCycle", "B.OnFix", "A.OnCycle", "A.OnFix"}));
    EXPECT_EQ(calls[0].a, &engine);
    EXPECT_EQ(calls[1].a, &engine.workingFix);
    EXPECT_EQ(calls[1].fix.fixQuality, 1);
    EXPECT_EQ(calls[1].fix.satellitesUsed, 8);
    EXPECT_EQ(calls[1].fix.speed, 41);
    EXPECT_EQ(std::memcmp(&calls[1].fix, &calls[3].fix, sizeof(FixRecord)), 0);
    // A plug-in that kept the address reads zeros once the last OnFix has returned.
    EXPECT_TRUE(IsZero(*static_cast<const FixRecord *>(calls[3].a)));
    calls.clear();
    EXPECT_FALSE(engine.Poll());
    EXPECT_TRUE(calls.empty());
}

TEST_F(PluginHost, UnloadRunsFromTheHeadAndFreesWhatEachNodeReturns) {
    folder.Add(Probe("qza.dll"));
    folder.Add(Probe("qzb.dll"));
    folder.Add(Probe("qzkeep.dll"));
    ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 3);
    for (const char *name : {"qza.dll", "qzb.dll", "qzkeep.dll"})
        ASSERT_TRUE(plugintest::IsModuleLoaded(folder.Host(name))) << name;
    calls.clear();

    UnloadPlugins();
    EXPECT_EQ(Who(), (std::vector<std::string>{"keep.Unload", "B.Unload", "A.Unload"}));
    EXPECT_EQ(PluginList, nullptr);
    EXPECT_FALSE(plugintest::IsModuleLoaded(folder.Host("qza.dll")));
    EXPECT_FALSE(plugintest::IsModuleLoaded(folder.Host("qzb.dll")));
    // Its Unload returned 0: the module stays until the process ends.
    EXPECT_TRUE(plugintest::IsModuleLoaded(folder.Host("qzkeep.dll")));
}

TEST_F(PluginHost, DecliningBrokenAndUnmatchedEntriesAreForgotten) {
    folder.Add(Probe("qza.dll"));
    folder.Add(Probe("qzdecline.dll"));
    folder.Add(Probe("qzliar.dll"));    // links itself, then declines
    folder.Add(Probe("qznoentry.dll")); // no DllGetClassObject
    folder.Add(Probe("qzb.dll"), "b.dll");
    folder.Add(Probe("qzb.dll"), "qzb.dll.old");
    std::ofstream(folder.Host("qzjunk.dll")) << "not a module\n";
    ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);

    EXPECT_EQ(Who(),
              (std::vector<std::string>{"A.Load", "decline.Load", "liar.Load", "A.InstallMenus"}));
    ASSERT_NE(PluginList, nullptr);
    EXPECT_EQ(PluginList->next, nullptr); // A alone: the list is as A left it
    EXPECT_EQ(Find("A.InstallMenus").value, 32800u);
    for (const char *name : {"qzdecline.dll", "qzliar.dll", "qznoentry.dll"})
        EXPECT_FALSE(plugintest::IsModuleLoaded(folder.Host(name))) << name;
}

TEST(PluginHostFolder, ADirectoryNamedLikeAPluginIsSkipped) {
    // qzb.dll in the program's folder is a directory; a module search that went on past it
    // would find the file of that name in the next folder and load it.
    fixtures::DeviceRoot other;
    std::filesystem::copy_file(Probe("qzb.dll"), other.Host("qzb.dll"));
    plugintest::ProgramFolder folder({other.Path()});
    plugintest::FrameMenu menu;
    calls.clear();
    folder.Add(Probe("qza.dll"));
    std::filesystem::create_directory(folder.Host("qzb.dll"));
    EXPECT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    EXPECT_EQ(Who(), (std::vector<std::string>{"A.Load", "A.InstallMenus"}));
    EXPECT_FALSE(plugintest::IsModuleLoaded(other.Host("qzb.dll")));
}

TEST(PluginHostFolder, WhereTheProgramPathLeadsNowhere) {
    struct Case {
        const wchar_t *path;
        bool menusInstalled; // a search that finds nothing still lets the list install menus
    };
    const std::wstring tooLong = L"\\Windows\\" + std::wstring(300, L'x') + L"\\orbimux";
    for (Case c : {Case{L"orbimux", false}, Case{L"", false}, Case{tooLong.c_str(), false},
                   Case{L"\\Windows\\orbimux", true}, Case{L"\\Nowhere\\orbimux", true}}) {
        plugintest::ProgramFolder folder;
        plugintest::FrameMenu menu;
        folder.Add(Probe("qza.dll"), c.menusInstalled ? "a.dll" : "qza.dll");
        plugintest::ProgramFolder::SetProgramPath(c.path);
        PluginNode local{&kLocalOps, nullptr};
        PluginList = &local;
        calls.clear();
        EXPECT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 0);
        if (c.menusInstalled)
            EXPECT_EQ(Who(), std::vector<std::string>{"local.InstallMenus"});
        else
            EXPECT_TRUE(calls.empty());
        EXPECT_EQ(PluginList, &local);
        UnloadPlugins();
    }
}
