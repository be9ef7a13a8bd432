// The host as the application runs it: a program copied into a folder of its own, next to
// its plug-ins, finds them from its own path (GetModuleFileNameW) and loads them by their bare
// names from that folder.
#include "fixtures/device_root.h"
#include "fixtures/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
