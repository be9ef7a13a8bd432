/*
 * Checks a registry database for damage, then either refreshes a spare copy of it or puts that
 * copy in its place. CheckAndHealStore takes an exclusive file lock in the folder, then acts on
 * the verdict of CheckDatabase: good leads to a new spare, damaged to moving the files aside and
 * restoring, busy to nothing. Copy serves both directions. The healer hook is only stored and
 * handed out here, not called.
 */
#include "core/registry_heal.h"
#include "support/eintr.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform::registry {
namespace {

constexpr int kBusyTimeoutMs = 10000;

enum class Health { kGood, kDamaged, kBusy };

// SQLite's own integrity check: good only when it runs to the end and says "ok".
Health CheckDatabase(const std::string &path) {
    sqlite3 *db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand back a handle even when the open fails, so it is closed here too. A file
    // that can't be opened counts as busy, since a damaged verdict would have it moved aside.
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return (rc & 0xFF) == SQLITE_CANTOPEN ? Health::kBusy : Health::kDamaged;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    struct Answer {
        std::string first;
        int rows = 0;
    } answer;
    rc = sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void *context, int, char **values, char **) {
            auto *a = static_cast<Answer *>(context);
            // The check yields one row "ok" for a sound database and otherwise a row for each
            // problem, so both the first text and the row count matter.
            if (a->rows++ == 0 && values[0])
                a->first = values[0];
            return 0;
        },
        &answer, nullptr);
    sqlite3_close_v2(db);
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
        return Health::kBusy;
    return rc == SQLITE_OK && answer.rows == 1 && answer.first == "ok" ? Health::kGood
                                                                       : Health::kDamaged;
}

// Copies the database at from into a new file at to (0600), page by page with the backup
// API; the copy keeps no write-ahead log of its own.
bool Copy(const std::string &from, const std::string &to) {
    // Creating the file before SQLite opens it fixes its mode and refuses a symbolic link; the
    // opens below don't pass SQLITE_OPEN_CREATE.
    int fd = open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    close(fd);
    sqlite3 *source = nullptr, *target = nullptr;
    bool ok = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK &&
              sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(source, kBusyTimeoutMs);
        sqlite3_busy_timeout(target, kBusyTimeoutMs);
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        // Finish must run even after a failed step, because it frees the backup; hence it stands
        // before "&& ok".
        if (backup)
            ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
        // The backup carries over the source's WAL setting; switching it off leaves one
        // self-contained file that a single rename can move.
        ok = ok && sqlite3_exec(target, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) ==
                       SQLITE_OK;
    }
    sqlite3_close_v2(source);
    sqlite3_close_v2(target);
    return ok;
}

std::string UtcText(time_t when, const char *format) {
    tm parts{};
    gmtime_r(&when, &parts);
    char text[40];
    strftime(text, sizeof text, format, &parts);
    return text;
}

StoreHealer healer = nullptr;

} // namespace

std::string CheckAndHealStore(const std::string &hostRoot) {
    const std::string folder = hostRoot + "/Windows";
    const std::string path = folder + "/registry.db";
    const std::string good = folder + "/registry.good.db";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ""; // no store yet: the first open makes an empty one
    int lock = open((folder + "/registry.heal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        support::RetryOnEintr([&] { return flock(lock, LOCK_EX); });
    std::string notice;
    switch (CheckDatabase(path)) {
    case Health::kBusy:
        break;
    case Health::kGood: {
        // The copy is built under another name and renamed over the old spare only when complete,
        // so a failed copy leaves the previous spare intact.
        const std::string fresh = good + ".new";
        unlink(fresh.c_str());
        if (Copy(path, fresh) && rename(fresh.c_str(), good.c_str()) == 0)
            break;
        unlink(fresh.c_str());
        break;
    }
    case Health::kDamaged: {
        std::string aside = "registry.db.damaged-" + UtcText(time(nullptr), "%Y%m%dT%H%M%SZ");
        struct stat taken;
        // Cutting back to the "Z" replaces the old number instead of adding to it: a taken "...Z"
        // becomes "...Z-2", then "...Z-3".
        for (int n = 2; lstat((folder + "/" + aside).c_str(), &taken) == 0; ++n)
            aside = aside.substr(0, aside.find('Z') + 1) + "-" + std::to_string(n);
        // The log files must leave with the database, or SQLite could pair the old log with the
        // fresh file. ENOENT just means there was no such file.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const std::string from = path + suffix, to = folder + "/" + aside + suffix;
            if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
                unlink(from.c_str());
        }
        notice = "the registry store Windows\\registry.db was damaged; it was moved aside as "
                 "Windows\\" +
                 aside;
        struct stat copy;
        if (stat(good.c_str(), &copy) == 0 && CheckDatabase(good) == Health::kGood &&
            Copy(good, path)) {
            notice += " and the good copy of " + UtcText(copy.st_mtime, "%Y-%m-%d %H:%M:%S UTC") +
                      " restored (settings made after it are lost)";
        } else {
            // Removes what a failed restore may have left, so the next open starts from nothing.
            unlink(path.c_str());
            notice += "; there was no good copy, so the store starts empty";
        }
        break;
    }
    }
    if (lock >= 0)
        close(lock);
    return notice;
}

void SetStoreHealer(StoreHealer newHealer) { healer = newHealer; }

// The hook's current value, for registry.cpp.
StoreHealer CurrentStoreHealer() { return healer; }

} // namespace platform::registry
