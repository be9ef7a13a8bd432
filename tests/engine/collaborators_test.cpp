// The connection list links in front and unlinks from anywhere; the walks visit nodes in list
// order; the plug-in walk pairs OnCycle and OnFix per node; unloading reads next before Unload.
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "plugins/host/plugin_list.h"

#include <platform/modules.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;

class TestConnection : public OutputConnection {
public:
    explicit TestConnection(std::string name) : name_(std::move(name)) {}
    void Destroy() override {
        calls.push_back(name_ + ".Destroy");
        delete this;
    }
    void OnFix(const FixRecord *) override { calls.push_back(name_ + ".OnFix"); }
    void OnCycle(const MuxEngine *) override { calls.push_back(name_ + ".OnCycle"); }

private:
    std::string name_;
};

// A plug-in node allocated on the heap that frees itself in Unload, as a DLL may.
struct TestPlugin {
    PluginNode node;
    std::string name;
    HMODULE module;
};

std::string NameOf(PluginNode *node) { return reinterpret_cast<TestPlugin *>(node)->name; }

HMODULE PluginUnload(PluginNode *node) {
    calls.push_back(NameOf(node) + ".Unload");
    HMODULE module = reinterpret_cast<TestPlugin *>(node)->module;
    delete reinterpret_cast<TestPlugin *>(node);
    return module;
}
int32_t PluginInstallMenus(PluginNode *, HMENU, HMENU, uint32_t *) { return 0; }
int32_t PluginOnCommand(PluginNode *, HWND, uint32_t) { return 0; }
int32_t PluginOnFix(PluginNode *node, const FixRecord *) {
    calls.push_back(NameOf(node) + ".OnFix");
    return 0;
}
int32_t PluginOnCycle(PluginNode *node, const MuxEngine *) {
    calls.push_back(NameOf(node) + ".OnCycle");
    return 0;
}
const PluginOps kOps = {PluginUnload, PluginInstallMenus, PluginOnCommand, PluginOnFix,
                        PluginOnCycle};

// Links a node in front as DllGetClassObject would.
void LoadPlugin(const std::string &name, HMODULE module = nullptr) {
    TestPlugin *plugin = new TestPlugin{{&kOps, PluginList}, name, module};
    PluginList = &plugin->node;
}

class Collaborators : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    void TearDown() override {
        DestroyAllConnections();
        UnloadPlugins();
    }
};

TEST_F(Collaborators, ConnectionsLinkInFrontAndUnlinkFromAnywhere) {
    auto *a = new TestConnection("A");
    auto *b = new TestConnection("B");
    auto *c = new TestConnection("C");
    EXPECT_EQ(ConnectionList, c);
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->prev, c);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->displayName[0], L'\0');

    b->Destroy(); // middle
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->prev, c);
    a->Destroy(); // last: its prev stays the last
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(ConnectionList, c);
    auto *d = new TestConnection("D");
    d->Destroy(); // head: the next one becomes head with a null prev
    EXPECT_EQ(ConnectionList, c);
    EXPECT_EQ(c->prev, nullptr);
}

TEST_F(Collaborators, ConnectionWalksRunFromTheHead) {
    NotifyFix(nullptr); // empty list: nothing
    NotifyCycle(nullptr);
    new TestConnection("A");
    new TestConnection("B");
    FixRecord fix{};
    NotifyFix(&fix);
    NotifyCycle(nullptr);
    DestroyAllConnections();
    EXPECT_EQ(ConnectionList, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"B.OnFix", "A.OnFix", "B.OnCycle", "A.OnCycle",
                                               "B.Destroy", "A.Destroy"}));
}

TEST_F(Collaborators, PluginsGetCycleThenFixPerNodeAndUnloadInListOrder) {
    UnloadPlugins(); // empty list: nothing
    LoadPlugin("A");
    LoadPlugin("B");
    FixRecord fix{};
    NotifyPlugins(nullptr, &fix);
    UnloadPlugins(); // Unload frees each node: the walk must not touch it afterwards
    EXPECT_EQ(PluginList, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"B.OnCycle", "B.OnFix", "A.OnCycle", "A.OnFix",
                                               "B.Unload", "A.Unload"}));
}

TEST_F(Collaborators, UnloadFreesTheModulesThatUnloadReturns) {
    HMODULE module = LoadLibraryW(L"EngineTestModule.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(LoadLibraryW(L"EngineTestModule.dll"), module); // two references
    LoadPlugin("keeps", nullptr); // Unload returns 0: nothing is freed for it
    LoadPlugin("frees", module);
    UnloadPlugins();
    EXPECT_EQ(PluginList, nullptr);
    // Exactly one reference was released: one is left, then none.
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(NullOutputTest, AcceptsEverythingAndHasNoClients) {
    NullOutput output;
    PortOutput &port = output;
    EXPECT_EQ(port.portIndex, 0);
    EXPECT_EQ(port.WriteSentence("$GPGGA,*56\r\n"), 1);
    EXPECT_EQ(port.ClientCount(), 0u);
}

} // namespace
