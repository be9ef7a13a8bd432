// A damaged registry store heals: devctl, finding it damaged, has the device manager move it
// aside, restore the good copy that the daemon kept at its start (or start empty without
// one), say so once in its log and to devctl, which prints it; the settings of the copy are
// back. Run as programs against a test device root.
#include <platform/files.h>

#include "fixtures/device_root.h"
#include "fixtures/file_text.h"
#include "fixtures/run_program.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kDevctl = std::string(ORBIMUX_BIN_DIR) + "/devctl";
const std::string kKey = "HKCU\\Software\\Valdor Software\\Orbimux\\global";

fixtures::ProgramResult Devctl(const std::vector<std::string> &args) {
    return fixtures::RunProgram(kDevctl, args);
}

size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Everything in the write-ahead log goes into the database file, as when its last user
// closes it, so that damage to the file is damage to the store.
void Checkpoint(const std::string &database) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(database.c_str(), &db));
    EXPECT_EQ(SQLITE_OK,
              sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

void TruncateToHalf(const std::string &database) {
    std::filesystem::resize_file(database, std::filesystem::file_size(database) / 2);
}

void OverwriteTheStart(const std::string &database) {
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(4096, '\xA5').data(), 4096);
}

TEST(RegistryHeal, ADamagedStoreIsMovedAsideAndTheGoodCopyRestoredOrAnEmptyOneStarted) {
    const struct {
        const char *legend;
        void (*damage)(const std::string &);
        bool goodCopy;
    } cases[] = {
        {"truncated to half, with a good copy", TruncateToHalf, true},
        {"overwritten, with a good copy", OverwriteTheStart, true},
        {"overwritten, without a copy", OverwriteTheStart, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.legend);
        fixtures::DeviceRoot root;
        const std::string database = root.Host("Windows/registry.db");
        // Enough values for a store of many pages, and one setting to find again.
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(0, Devctl({"reg", "set", kKey, "Preset" + std::to_string(i),
                                 "sz:" + std::string(300, 'p')})
                             .status);
        ASSERT_EQ(0, Devctl({"reg", "set", kKey, "LastLocal", "dword:3"}).status);
        if (c.goodCopy) { // the daemon's start keeps the copy
            ASSERT_EQ(0, Devctl({"start"}).status);
            ASSERT_EQ(0, Devctl({"stop"}).status);
        }
        Checkpoint(database);
        c.damage(database);

        fixtures::ProgramResult get = Devctl({"reg", "get", kKey, "LastLocal"});
        EXPECT_EQ(1u, Count(get.err, "devctl: the registry store Windows\\registry.db was "
                                     "damaged; it was moved aside as "
                                     "Windows\\registry.db.damaged-"))
            << get.err;
        if (c.goodCopy) {
            EXPECT_EQ(0, get.status);
            EXPECT_EQ("dword:3\n", get.out);
            EXPECT_NE(std::string::npos, get.err.find(" and the good copy of ")) << get.err;
        } else {
            EXPECT_EQ(1, get.status) << "an empty store";
            EXPECT_NE(std::string::npos,
                      get.err.find("; there was no good copy, so the store starts empty"))
                << get.err;
            EXPECT_EQ(0, Devctl({"reg", "set", kKey, "LastLocal", "dword:4"}).status);
        }
        fixtures::ProgramResult again = Devctl({"reg", "get", kKey, "LastLocal"});
        EXPECT_EQ(c.goodCopy ? "dword:3\n" : "dword:4\n", again.out);
        EXPECT_EQ("", again.err) << "said once";

        int aside = 0;
        for (const auto &entry : std::filesystem::directory_iterator(root.Host("Windows")))
            aside += entry.path().filename().string().rfind("registry.db.damaged-", 0) == 0 &&
                     entry.path().extension() != ".db-wal";
        EXPECT_GE(aside, 1) << "the damaged store is kept";
        ASSERT_EQ(0, Devctl({"stop"}).status);
        const std::string log =
            fixtures::FileText(std::string(PlatformRunFolder()) + "/devmgr.log");
        EXPECT_EQ(1u, Count(log, "the registry store Windows\\registry.db was damaged")) << log;
    }
}

} // namespace
