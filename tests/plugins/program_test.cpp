// The host as the application runs it: a program copied into a folder of its own, next to
// its plug-ins, finds them from its own path (GetModuleFileNameW) and loads them by their bare
// names from that folder.
#include "fixtures/device_root.h"
#include "fixtures/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(PluginProgram, LoadsThePluginsOfItsOwnFolder) {
    fixtures::DeviceRoot root; // the device, and a scratch folder outside it
    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbimux-program-XXXXXX";
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    const fs::path bin = fs::path(scratch) / "bin";
    fs::create_directories(bin);
    // The program finds libplatform.so in ../lib, as in an installed tree.
    fs::create_directory_symlink(ORBIMUX_LIB_DIR, fs::path(scratch) / "lib");
    fs::copy_file(ORBIMUX_BIN_DIR "/plugins_host_probe", bin / "orbimux");
    fs::copy_file(PROBE_MODULES_DIR "/qza.dll", bin / "qza.dll");
    fs::copy_file(PROBE_MODULES_DIR "/qzb.dll", bin / "QZB.DLL");
    fs::copy_file(PROBE_MODULES_DIR "/qzkeep.dll", bin / "keep.dll"); // not a plug-in name
    unsetenv("ORBIMUX_MODULE_PATH");

    fixtures::ProgramResult run = fixtures::RunProgram((bin / "orbimux").string(), {});
    fs::remove_all(scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "A.Load 0\n"
                       "B.Load 0\n"
                       "B.InstallMenus 32800\n"
                       "A.InstallMenus 32801\n"
                       "loaded 2\n"
                       "B.OnCommand 32800\n"
                       "A.OnCommand 32800\n"
                       "B.Unload 0\n"
                       "A.Unload 0\n");
}

// An installed tree: the program's own folder first, then <prefix>/lib/orbimux/plugins, then
// the user's $XDG_DATA_HOME/orbimux/plugins. A name found earlier hides the same name later;
// a module that cannot be loaded is named on standard error with the reason, once.
TEST(PluginProgram, SearchesTheInstalledAndTheUserFoldersAndNamesWhatFails) {
    fixtures::DeviceRoot root;
    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbimux-program-XXXXXX";
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    const fs::path prefix(scratch);
    const fs::path bin = prefix / "bin", installed = prefix / "lib/orbimux/plugins";
    const fs::path user = prefix / "data/orbimux/plugins";
    for (const fs::path &folder : {bin, installed, user})
        fs::create_directories(folder);
    for (const auto &entry : fs::directory_iterator(ORBIMUX_LIB_DIR))
        if (entry.path().filename().string().rfind("liborbimux-platform.so", 0) == 0)
            fs::create_symlink(entry.path(), prefix / "lib" / entry.path().filename());
    fs::copy_file(ORBIMUX_BIN_DIR "/plugins_host_probe", bin / "orbimux");
    fs::copy_file(PROBE_MODULES_DIR "/qza.dll", bin / "qza.dll");
    fs::copy_file(PROBE_MODULES_DIR "/qzb.dll", installed / "qzb.dll");
    fs::copy_file(PROBE_MODULES_DIR "/qzkeep.dll", installed / "QZA.dll"); // hidden by bin's
    fs::copy_file(PROBE_MODULES_DIR "/qzkeep.dll", user / "qzkeep.dll");
    fs::copy_file(PROBE_MODULES_DIR "/qznoentry.dll", user / "qznoentry.dll");
    {
        std::ofstream broken(user / "qzbroken.dll");
        broken << "not an ELF object\n";
    }
    unsetenv("ORBIMUX_MODULE_PATH");
    const char *previous = std::getenv("XDG_DATA_HOME");
    std::string saved = previous ? previous : "";
    setenv("XDG_DATA_HOME", (prefix / "data").c_str(), 1);

    fixtures::ProgramResult run = fixtures::RunProgram((bin / "orbimux").string(), {});
    if (previous)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    fs::remove_all(scratch);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "A.Load 0\n"
                       "B.Load 0\n"
                       "keep.Load 0\n"
                       "keep.InstallMenus 32800\n" // it takes no identifier
                       "B.InstallMenus 32800\n"
                       "A.InstallMenus 32801\n"
                       "loaded 3\n"
                       "keep.OnCommand 32800\n"
                       "B.OnCommand 32800\n"
                       "A.OnCommand 32800\n"
                       "keep.Unload 0\n"
                       "B.Unload 0\n"
                       "A.Unload 0\n");
    const std::string brokenLine =
        "orbimux: plug-in " + (user / "qzbroken.dll").string() + " not loaded: ";
    const std::string noEntryLine = "orbimux: plug-in " + (user / "qznoentry.dll").string() +
                                    " not loaded: it has no DllGetClassObject\n";
    EXPECT_NE(run.err.find(brokenLine), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(noEntryLine), std::string::npos) << run.err;
    size_t lines = 0;
    for (char c : run.err)
        lines += c == '\n';
    EXPECT_EQ(lines, 2u) << run.err;
}
