// The registry's SQLite store: one database file per device root, <root>/Windows/registry.db,
// shared by every process of the device. Keys form a tree of rows (the three predefined roots
// have fixed ids); values belong to a key. Names keep their creation case and are matched on
// a folded column. Every operation here runs inside a transaction that the caller opens with
// Transaction, so each API call is one short transaction; a commit is durable when it returns
// (WAL with synchronous FULL), and writers of other processes wait on a busy time-out.
//
// Not thread-safe: the caller serialises all use (registry.cpp holds one lock).
#pragma once

#include <platform/registry.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::registry {

constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr int64_t kClassesRootId = 3;

struct ValueData {
    std::wstring name; // creation case
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

class Store {
public:
    // Opens (creating when missing) the database of the device root at hostRoot.
    // Null with *error set (ERROR_CANTOPEN, ERROR_BADDB) on failure.
    static Store *Open(const std::string &hostRoot, LSTATUS *error);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const std::string &Root() const { return root_; }

    // One transaction; a write one takes the write lock at its start, so it never has to
    // upgrade (and so never fails with a busy deadlock). Rolled back unless committed.
    class Transaction {
    public:
        Transaction(Store &store, bool write);
        ~Transaction();
        LSTATUS Status() const { return status_; } // of the BEGIN
        LSTATUS Commit();

    private:
        Store &store_;
        bool write_;
        bool open_ = false;
        LSTATUS status_;
    };

    // The operations below return ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or a store error.
    LSTATUS KeyExists(int64_t id, bool *exists);
    LSTATUS FindChild(int64_t parent, const std::wstring &name, int64_t *child);
    // Creates the child key (the caller has seen that it does not exist).
    LSTATUS CreateChild(int64_t parent, const std::wstring &name, int64_t *child);
    // The index-th child in creation order; ERROR_NO_MORE_ITEMS past the end.
    LSTATUS ChildAt(int64_t parent, DWORD index, std::wstring *name, int64_t *writtenMs);
    LSTATUS DeleteTree(int64_t id);
    LSTATUS Touch(int64_t id);

    LSTATUS GetValue(int64_t key, const std::wstring &name, ValueData *value);
    // The index-th value in creation order; ERROR_NO_MORE_ITEMS past the end.
    LSTATUS ValueAt(int64_t key, DWORD index, ValueData *value);
    // Creates or replaces the value; a replaced value keeps its creation case and position.
    LSTATUS SetValue(int64_t key, const std::wstring &name, DWORD type, const BYTE *data,
                     DWORD size);
    LSTATUS DeleteValue(int64_t key, const std::wstring &name);

private:
    Store(sqlite3 *db, std::string root) : db_(db), root_(std::move(root)) {}
    LSTATUS Exec(const char *sql);
    LSTATUS UseWriteAheadLog();
    sqlite3_stmt *Prepare(int slot, const char *sql);
    LSTATUS Error(int rc, LSTATUS fallback) const;
    // Steps a read of at most one row: ERROR_SUCCESS with the row current, `missing` when
    // there is none, a store error otherwise.
    LSTATUS StepRow(sqlite3_stmt *s, LSTATUS missing) const;

    sqlite3 *db_;
    std::string root_;
    std::vector<sqlite3_stmt *> statements_;
};

} // namespace platform::registry
