/*
 * Keeps the registry's key tree and values in SQLite tables and turns SQLite results into Windows
 * error codes. Store::Open prepares private files, opens the connection, switches it to
 * write-ahead logging and creates the schema in one write transaction. After that an operation
 * fetches its cached statement through Prepare, wraps it in Use, binds its parameters and steps
 * it; Use resets it on the way out, so the next call finds it ready. Names are matched on their
 * folded form, while the name as first written is what reads return. Changing a value also updates
 * the write time of its key through Touch.
 */
#include "core/registry_store.h"

#include "core/registry_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace platform::registry {
namespace {

// Other processes of the device hold the write lock only for one short call; this is the
// longest a call waits for them before it fails with ERROR_BUSY.
constexpr int kBusyTimeoutMs = 10000;

// Runs on every open, so each statement must be harmless when repeated. The roots hang from parent
// 0, which is no row, and their ids must match the constants in the header. AUTOINCREMENT never
// reuses an id: ordering by id is therefore creation order, and an id kept after its key was
// deleted can't come to name a newer key. UNIQUE on the folded name keeps two spellings of one
// name from becoming two rows.
constexpr const char *kSchema = "CREATE TABLE IF NOT EXISTS reg_keys("
                                "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                "  parent INTEGER NOT NULL,"
                                "  name TEXT NOT NULL,"
                                "  folded TEXT NOT NULL,"
                                "  written INTEGER NOT NULL DEFAULT 0,"
                                "  UNIQUE(parent, folded));"
                                "CREATE TABLE IF NOT EXISTS reg_values("
                                "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                "  key INTEGER NOT NULL,"
                                "  name TEXT NOT NULL,"
                                "  folded TEXT NOT NULL,"
                                "  type INTEGER NOT NULL,"
                                "  data BLOB NOT NULL,"
                                "  UNIQUE(key, folded));"
                                "INSERT OR IGNORE INTO reg_keys(id, parent, name, folded) VALUES"
                                "  (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
                                "  (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
                                "  (3, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root');";

// Indexes into statements_, one for each cached SQL text. kSlotCount gives the size of that
// vector, so it has to stay last.
enum Slot {
    kKeyExists,
    kFindChild,
    kCreateChild,
    kChildAt,
    kDeleteTreeValues,
    kDeleteTreeKeys,
    kTouch,
    kGetValue,
    kValueAt,
    kSetValue,
    kDeleteValue,
    kSlotCount
};

// The calendar time stored beside a value (when it was written): wall-clock milliseconds
// since 1970, not the monotonic clock of time-outs.
int64_t UnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Narrows a folder (0700) or file (0600) of this user that others could read.
void MakePrivate(const std::string &path, mode_t mode) {
    struct stat st;
    // The lstat and the link test keep chmod from following a symbolic link to some other file. A
    // missing file or one owned by another user is left alone.
    if (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid() && !S_ISLNK(st.st_mode) &&
        (st.st_mode & 0777) != mode)
        chmod(path.c_str(), mode);
}

// The registry's folder and database are this user's alone, 0700 and 0600 whatever the
// umask: the store holds secrets (a password in a program's profile). SQLite would create
// the database 0644, and gives its -wal and -shm files the mode of the database; a store
// that an earlier run left readable by others is narrowed.
bool PrepareFiles(const std::string &folder, const std::string &database) {
    // Errors here are ignored because the mkdir that follows fails if the parent folders are
    // missing.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    MakePrivate(folder, 0700);
    // Creating the file here, before SQLite does, is what gives it mode 0600. The descriptor isn't
    // needed afterwards.
    int fd = open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    close(fd);
    for (const char *suffix : {"", "-wal", "-shm"})
        MakePrivate(database + suffix, 0600);
    return true;
}

// Resets the statement (and its bindings) when the caller is done with it.
class Use {
public:
    // Accepts null, which is what Prepare returns when the SQL could not be compiled; callers test
    // *s before binding.
    explicit Use(sqlite3_stmt *s) : s_(s) {}
    ~Use() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    sqlite3_stmt *operator*() const { return s_; }

private:
    sqlite3_stmt *s_;
};

// Binds a name and its folded form; false for a name with an invalid character.
bool BindName(sqlite3_stmt *s, int nameIndex, int foldedIndex, const std::wstring &name) {
    std::string utf8;
    if (nameIndex > 0) {
        if (!NameToUtf8(name, &utf8))
            return false;
        sqlite3_bind_text(s, nameIndex, utf8.data(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    if (!NameToUtf8(FoldName(name), &utf8))
        return false;
    sqlite3_bind_text(s, foldedIndex, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return true;
}

std::wstring ColumnName(sqlite3_stmt *s, int column) {
    // The text is fetched before its length: the byte count then refers to the UTF-8 form just
    // returned.
    const unsigned char *text = sqlite3_column_text(s, column);
    int length = sqlite3_column_bytes(s, column);
    if (!text)
        return {};
    return NameFromUtf8(std::string_view(reinterpret_cast<const char *>(text), length));
}

// Expects name, type and data in three consecutive columns starting at nameColumn, so the SELECT
// lists of GetValue and ValueAt must keep that order. SQLite returns a null pointer for an empty
// blob, which becomes an empty vector.
void ColumnValue(sqlite3_stmt *s, int nameColumn, ValueData *value) {
    value->name = ColumnName(s, nameColumn);
    value->type = static_cast<DWORD>(sqlite3_column_int64(s, nameColumn + 1));
    const void *blob = sqlite3_column_blob(s, nameColumn + 2);
    int length = sqlite3_column_bytes(s, nameColumn + 2);
    const BYTE *bytes = static_cast<const BYTE *>(blob);
    if (bytes && length > 0)
        value->bytes.assign(bytes, bytes + length);
    else
        value->bytes.clear();
}

} // namespace

Store *Store::Open(const std::string &hostRoot, LSTATUS *error) {
    std::string folder = hostRoot + "/Windows";
    const std::string path = folder + "/registry.db";
    if (!PrepareFiles(folder, path)) {
        *error = ERROR_CANTOPEN;
        return nullptr;
    }
    sqlite3 *db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        *error = ERROR_CANTOPEN;
        return nullptr;
    }
    Store *store = new Store(db, hostRoot);
    // Has to come before the first Prepare, which indexes this vector without growing it.
    store->statements_.assign(kSlotCount, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    LSTATUS status = store->UseWriteAheadLog();
    if (status == ERROR_SUCCESS)
        status = store->Exec("PRAGMA synchronous=FULL");
    if (status == ERROR_SUCCESS) {
        // Taking the write lock at once makes processes that open a new store together create the
        // schema one after the other. The block ends the transaction before the store can be
        // deleted below, since the rollback in its destructor still uses the connection.
        Transaction tx(*store, true);
        status = tx.Status();
        if (status == ERROR_SUCCESS)
            status = store->Exec(kSchema);
        if (status == ERROR_SUCCESS)
            status = tx.Commit();
    }
    // Of the setup failures only a busy database keeps its own code; the rest, corruption
    // included, are reported as ERROR_BADDB.
    if (status != ERROR_SUCCESS) {
        delete store;
        *error = status == ERROR_BUSY ? ERROR_BUSY : ERROR_BADDB;
        return nullptr;
    }
    return store;
}

Store::~Store() {
    // Statements are finalized before the connection closes; slots that were never used are null,
    // which finalize ignores.
    for (sqlite3_stmt *s : statements_)
        sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

LSTATUS Store::Error(int rc, LSTATUS fallback) const {
    // Extended result codes hold the primary code in their low byte, so masking lets one case
    // cover the family: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY. Codes
    // without a case give the caller's fallback, which tells a failed read from a failed write.
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return fallback;
    }
}

// Switching a new database to WAL needs it to itself for a moment, and SQLite reports a busy
// database here at once instead of waiting, so the switch is retried for the busy time-out.
// A database already in WAL mode (every one after its first open) answers at once.
LSTATUS Store::UseWriteAheadLog() {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return ERROR_SUCCESS;
        if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline)
            return Error(rc, ERROR_BADDB);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LSTATUS Store::StepRow(sqlite3_stmt *s, LSTATUS missing) const {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return missing;
    if (rc != SQLITE_ROW)
        return Error(rc, ERROR_CANTREAD);
    return ERROR_SUCCESS;
}

LSTATUS Store::Exec(const char *sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Error(rc, ERROR_BADDB);
}

sqlite3_stmt *Store::Prepare(int slot, const char *sql) {
    // The SQL is compiled on the first use of a slot and ignored afterwards, so a slot must always
    // be given the same text. A failed compile leaves the slot null, and the next call tries
    // again.
    if (!statements_[slot])
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statements_[slot], nullptr);
    return statements_[slot];
}

Store::Transaction::Transaction(Store &store, bool write) : store_(store), write_(write) {
    // A read uses a plain BEGIN, which takes no lock until the first statement reads. If BEGIN
    // fails, open_ stays false, and the destructor has nothing to roll back.
    status_ = store_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = status_ == ERROR_SUCCESS;
}

Store::Transaction::~Transaction() {
    if (open_)
        sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

LSTATUS Store::Transaction::Commit() {
    if (!open_)
        return status_;
    int rc = sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr);
    // open_ stays true after a failed commit, so the destructor still rolls back and the
    // connection isn't left inside a transaction.
    if (rc != SQLITE_OK)
        return store_.Error(rc, write_ ? ERROR_CANTWRITE : ERROR_CANTREAD);
    open_ = false;
    return ERROR_SUCCESS;
}

LSTATUS Store::KeyExists(int64_t id, bool *exists) {
    Use s(Prepare(kKeyExists, "SELECT 1 FROM reg_keys WHERE id = ?1"));
    if (!*s)
        return ERROR_CANTREAD;
    sqlite3_bind_int64(*s, 1, id);
    // A missing key is a normal answer here: success with *exists false. Only a failed step is an
    // error.
    int rc = sqlite3_step(*s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Error(rc, ERROR_CANTREAD);
    *exists = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

LSTATUS Store::FindChild(int64_t parent, const std::wstring &name, int64_t *child) {
    Use s(Prepare(kFindChild, "SELECT id FROM reg_keys WHERE parent = ?1 AND folded = ?2"));
    if (!*s)
        return ERROR_CANTREAD;
    sqlite3_bind_int64(*s, 1, parent);
    if (!BindName(*s, 0, 2, name))
        return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = StepRow(*s, ERROR_FILE_NOT_FOUND); status != ERROR_SUCCESS)
        return status;
    *child = sqlite3_column_int64(*s, 0);
    return ERROR_SUCCESS;
}

LSTATUS Store::CreateChild(int64_t parent, const std::wstring &name, int64_t *child) {
    Use s(Prepare(kCreateChild, "INSERT INTO reg_keys(parent, name, folded, written) "
                                "VALUES (?1, ?2, ?3, ?4)"));
    if (!*s)
        return ERROR_CANTWRITE;
    sqlite3_bind_int64(*s, 1, parent);
    if (!BindName(*s, 2, 3, name))
        return ERROR_INVALID_PARAMETER;
    sqlite3_bind_int64(*s, 4, UnixMs());
    // If the folded name already exists under this parent, the UNIQUE constraint stops the insert
    // and the caller gets ERROR_CANTWRITE. Otherwise the new rowid is the key's id, because id is
    // the INTEGER PRIMARY KEY.
    int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE)
        return Error(rc, ERROR_CANTWRITE);
    *child = sqlite3_last_insert_rowid(db_);
    return ERROR_SUCCESS;
}

LSTATUS Store::ChildAt(int64_t parent, DWORD index, std::wstring *name, int64_t *writtenMs) {
    // The index counts from 0 over the children that exist now: with ids 4, 9 and 12, index 1
    // gives 9, and once 4 is deleted it gives 12. Deleting while counting upwards therefore skips
    // keys.
    Use s(Prepare(kChildAt, "SELECT name, written FROM reg_keys WHERE parent = ?1 "
                            "ORDER BY id LIMIT 1 OFFSET ?2"));
    if (!*s)
        return ERROR_CANTREAD;
    sqlite3_bind_int64(*s, 1, parent);
    sqlite3_bind_int64(*s, 2, index);
    if (LSTATUS status = StepRow(*s, ERROR_NO_MORE_ITEMS); status != ERROR_SUCCESS)
        return status;
    *name = ColumnName(*s, 0);
    *writtenMs = sqlite3_column_int64(*s, 1);
    return ERROR_SUCCESS;
}

// Deletes a key, its descendants and all their values; for key 4 with child 5 and grandchild 6 the
// recursive query yields 4, 5 and 6. Values must go first: the tree is found through reg_keys, so
// with those rows gone it would shrink to the starting id and the descendants' values would stay
// behind. The two deletes are atomic only inside the caller's transaction. An id that doesn't
// exist still gives success.
LSTATUS Store::DeleteTree(int64_t id) {
    static const char *const kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
        "SELECT k.id FROM reg_keys k JOIN tree ON k.parent = tree.id) ";
    const std::string values = std::string(kTree) + "DELETE FROM reg_values WHERE key IN tree";
    const std::string keys = std::string(kTree) + "DELETE FROM reg_keys WHERE id IN tree";
    for (auto [slot, sql] :
         {std::pair{kDeleteTreeValues, values.c_str()}, std::pair{kDeleteTreeKeys, keys.c_str()}}) {
        Use s(Prepare(slot, sql));
        if (!*s)
            return ERROR_CANTWRITE;
        sqlite3_bind_int64(*s, 1, id);
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE)
            return Error(rc, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

LSTATUS Store::Touch(int64_t id) {
    Use s(Prepare(kTouch, "UPDATE reg_keys SET written = ?2 WHERE id = ?1"));
    if (!*s)
        return ERROR_CANTWRITE;
    sqlite3_bind_int64(*s, 1, id);
    sqlite3_bind_int64(*s, 2, UnixMs());
    // An id with no row updates nothing and still reports success.
    int rc = sqlite3_step(*s);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Error(rc, ERROR_CANTWRITE);
}

LSTATUS Store::GetValue(int64_t key, const std::wstring &name, ValueData *value) {
    Use s(Prepare(kGetValue, "SELECT name, type, data FROM reg_values "
                             "WHERE key = ?1 AND folded = ?2"));
    if (!*s)
        return ERROR_CANTREAD;
    sqlite3_bind_int64(*s, 1, key);
    if (!BindName(*s, 0, 2, name))
        return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = StepRow(*s, ERROR_FILE_NOT_FOUND); status != ERROR_SUCCESS)
        return status;
    ColumnValue(*s, 0, value);
    return ERROR_SUCCESS;
}

LSTATUS Store::ValueAt(int64_t key, DWORD index, ValueData *value) {
    // Replacing a value keeps its row and id, so it doesn't move in this order; deleting one
    // shifts the later indexes down.
    Use s(Prepare(kValueAt, "SELECT name, type, data FROM reg_values WHERE key = ?1 "
                            "ORDER BY id LIMIT 1 OFFSET ?2"));
    if (!*s)
        return ERROR_CANTREAD;
    sqlite3_bind_int64(*s, 1, key);
    sqlite3_bind_int64(*s, 2, index);
    if (LSTATUS status = StepRow(*s, ERROR_NO_MORE_ITEMS); status != ERROR_SUCCESS)
        return status;
    ColumnValue(*s, 0, value);
    return ERROR_SUCCESS;
}

LSTATUS Store::SetValue(int64_t key, const std::wstring &name, DWORD type, const BYTE *data,
                        DWORD size) {
    // On a conflict only type and data change, so writing "PATH" over an existing "Path" keeps the
    // name "Path".
    Use s(Prepare(kSetValue, "INSERT INTO reg_values(key, name, folded, type, data) "
                             "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(key, folded) "
                             "DO UPDATE SET type = excluded.type, data = excluded.data"));
    if (!*s)
        return ERROR_CANTWRITE;
    sqlite3_bind_int64(*s, 1, key);
    if (!BindName(*s, 2, 3, name))
        return ERROR_INVALID_PARAMETER;
    sqlite3_bind_int64(*s, 4, type);
    // An empty value is stored as a zero-length blob: binding a null data pointer would store
    // NULL, which the NOT NULL column rejects.
    if (size == 0)
        sqlite3_bind_zeroblob(*s, 5, 0);
    else
        sqlite3_bind_blob64(*s, 5, data, size, SQLITE_TRANSIENT);
    int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE)
        return Error(rc, ERROR_CANTWRITE);
    return Touch(key);
}

LSTATUS Store::DeleteValue(int64_t key, const std::wstring &name) {
    Use s(Prepare(kDeleteValue, "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2"));
    if (!*s)
        return ERROR_CANTWRITE;
    sqlite3_bind_int64(*s, 1, key);
    if (!BindName(*s, 0, 2, name))
        return ERROR_INVALID_PARAMETER;
    int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE)
        return Error(rc, ERROR_CANTWRITE);
    // The count has to be read before Touch, whose own UPDATE would replace it. Zero rows means
    // there was no such value, and the key's write time stays as it was.
    if (sqlite3_changes(db_) == 0)
        return ERROR_FILE_NOT_FOUND;
    return Touch(key);
}

} // namespace platform::registry
