// The installed SDK on its own: the build is installed into a temporary prefix, and
// qzabout.dll is built from a copy of the example folder that the prefix holds, once with the
// CMake package and once with the pkg-config file, using nothing of the tree.
#include "plugin_harness.h"

#include "fixtures/file_text.h"
#include "fixtures/run_program.h"

#include <platform/modules.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A module built outside: loadable, with the entry point, and not linked to the build tree.
void ExpectPlugin(const fs::path &module) {
    ASSERT_TRUE(fs::exists(module)) << module;
    std::wstring device = L"\\Host" + module.wstring();
    for (auto &c : device)
        if (c == L'/')
            c = L'\\';
    HMODULE loaded = LoadLibraryW(device.c_str());
    ASSERT_NE(loaded, nullptr) << module;
    EXPECT_NE(GetProcAddressW(loaded, L"DllGetClassObject"), nullptr);
    EXPECT_EQ(GetProcAddressW(loaded, L"InstallMenus"), nullptr); // private to the module
    FreeLibrary(loaded);
}

class PluginSdk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fixtures::DeviceRoot;
        work = new fs::path(fs::path(root->Path()) / "sdk");
        fs::create_directories(*work / "prefix");
        fixtures::ProgramResult install = fixtures::RunProgram(
            CMAKE_COMMAND_PATH, {"--install", ORBIMUX_BUILD_DIR, "--prefix", Prefix()}, 240);
        installed = install.status == 0;
        if (!installed)
            std::cerr << install.out << install.err;
        // The example's folder as the prefix holds it, copied away from everything else.
        fs::path example;
        if (installed)
            for (const auto &entry : fs::recursive_directory_iterator(Prefix()))
                if (entry.path().filename() == "qzabout.c")
                    example = entry.path().parent_path();
        if (!example.empty())
            fs::copy(example, *work / "src");
        else
            installed = false;
    }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
        delete root;
        root = nullptr;
    }
    static std::string Prefix() { return (*work / "prefix").string(); }
    void SetUp() override {
        ASSERT_TRUE(installed) << "cmake --install failed or installed no example";
    }

    // The outside build must not reach into the source or the build tree.
    static void ExpectOnlyThePrefix(const std::string &commands) {
        EXPECT_EQ(commands.find(ORBIMUX_SOURCE_DIR "/"), std::string::npos) << commands;
        EXPECT_EQ(commands.find(ORBIMUX_BUILD_DIR "/"), std::string::npos) << commands;
        EXPECT_NE(commands.find(Prefix() + "/"), std::string::npos) << commands;
    }

    static fixtures::DeviceRoot *root;
    static fs::path *work;
    static bool installed;
};

fixtures::DeviceRoot *PluginSdk::root = nullptr;
fs::path *PluginSdk::work = nullptr;
bool PluginSdk::installed = false;

} // namespace

TEST_F(PluginSdk, TheCMakePackageBuildsTheExampleFromItsFolderAlone) {
    const fs::path build = *work / "build-cmake";
    fixtures::ProgramResult configure = fixtures::RunProgram(
        CMAKE_COMMAND_PATH,
        {"-S", (*work / "src").string(), "-B", build.string(), "-G", CMAKE_GENERATOR_NAME,
         "-DCMAKE_PREFIX_PATH=" + Prefix(), "-DCMAKE_C_COMPILER=" C_COMPILER,
         "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"},
        120);
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    fixtures::ProgramResult make =
        fixtures::RunProgram(CMAKE_COMMAND_PATH, {"--build", build.string(), "-v"}, 120);
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    ExpectOnlyThePrefix(fixtures::FileText(build / "compile_commands.json"));
    ExpectPlugin(build / "qzabout.dll");
}

TEST_F(PluginSdk, ThePkgConfigFileGivesTheFlagsForAPlainCompilerCall) {
    setenv("PKG_CONFIG_PATH", "", 1);
    std::string pcDir;
    for (const auto &entry : fs::recursive_directory_iterator(Prefix()))
        if (entry.path().filename() == "orbimux-plugin.pc")
            pcDir = entry.path().parent_path().string();
    ASSERT_FALSE(pcDir.empty());
    setenv("PKG_CONFIG_PATH", pcDir.c_str(), 1);
    fixtures::ProgramResult flags =
        fixtures::RunProgram("/usr/bin/pkg-config", {"--cflags", "--libs", "orbimux-plugin"});
    unsetenv("PKG_CONFIG_PATH");
    ASSERT_EQ(flags.status, 0) << flags.err;
    ExpectOnlyThePrefix(flags.out);

    // cc -shared -fPIC -fvisibility=hidden qzabout.c $(pkg-config ...) -o qzabout.dll, as the
    // guide says, without a shell.
    std::vector<std::string> args = {"-shared",
                                     "-fPIC",
                                     "-fvisibility=hidden",
                                     "-o",
                                     (*work / "qzabout.dll").string(),
                                     (*work / "src/qzabout.c").string()};
    std::istringstream words(flags.out);
    for (std::string word; words >> word;)
        args.push_back(word);
    fixtures::ProgramResult compile = fixtures::RunProgram(C_COMPILER, args, 120);
    ASSERT_EQ(compile.status, 0) << compile.err;
    ExpectPlugin(*work / "qzabout.dll");
}
