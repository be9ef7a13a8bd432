// The errno map shared by the file calls and the host serial driver: a missing node, file or
// folder, and a device node with no device behind it.
#include "support/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SupportHostErrors, MissingFileFolderOrDevice) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), support::ErrorFromErrno(ENOENT, "/dev/ttyNONE"));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND),
              support::ErrorFromErrno(ENOENT, "/no-such-folder-here/ttyNONE"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), support::ErrorFromErrno(ENODEV, "/dev/ttyACM0"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), support::ErrorFromErrno(ENXIO, "/dev/ttyACM0"));
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), support::ErrorFromErrno(EIO, "/dev/ttyACM0"));
}

} // namespace
