// The registry API on the SQLite store.
//
// HKEY values are opaque numbers into this process's key table, never pointers, so a stale
// or made-up HKEY is looked up and refused (ERROR_INVALID_HANDLE) instead of dereferenced.
// The three predefined keys are fixed values that resolve to the root rows and close as
// no-ops. A key handle remembers the device root it was opened in: the root can change
// between tests in one process, and a handle of an earlier root then answers
// ERROR_KEY_DELETED rather than touching a key with the same id in another store.
//
// The store follows the device root: each call looks at the current root and reopens the
// database when it changed, or when this is a forked child of the process that opened it
// (an SQLite connection must not be used across fork; the inherited one is abandoned).
// A fork waits for a registry call of another thread to end, so that the child never
// inherits the lock held.
#include <platform/files.h>
#include <platform/registry.h>

#include "core/registry_heal.h"
#include "core/registry_store.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using platform::registry::Store;
using platform::registry::ValueData;

struct KeyEntry {
    int64_t id;
    std::string root;
};

std::mutex registryLock; // guards everything below and every use of the store
std::unordered_map<uintptr_t, KeyEntry> keyTable;
uintptr_t nextKey = 0x1000;
Store *store = nullptr;
pid_t storePid = 0;
std::vector<Store *> inherited; // stores of a parent process: kept, never used or closed
bool storeSuspect = false;      // a call found the store damaged: heal it before the next open
std::string notice;             // what healing the store did, until the program takes it

bool IsDamage(LSTATUS status) { return status == ERROR_BADDB || status == ERROR_REGISTRY_CORRUPT; }

// Has the store healed (through the device manager, which may start) and keeps what was
// done for the program. The registry lock is let go meanwhile: starting the device manager
// forks, and a fork waits for that lock.
void HealStore(const std::string &root) {
    platform::registry::StoreHealer healer = platform::registry::CurrentStoreHealer();
    if (!healer)
        return;
    std::string done;
    registryLock.unlock();
    bool ok = healer(root, &done);
    registryLock.lock();
    if (ok && !done.empty())
        notice = done;
}

const bool forkHandlers = [] {
    pthread_atfork([] { registryLock.lock(); }, [] { registryLock.unlock(); },
                   [] { registryLock.unlock(); });
    return true;
}();

// The store of the current device root (opened or reopened as needed); null with *error.
Store *CurrentStore(LSTATUS *error) {
    const char *hostRoot = PlatformDeviceRoot();
    std::string root = hostRoot ? hostRoot : "";
    if (root.empty()) {
        *error = ERROR_CANTOPEN;
        return nullptr;
    }
    if (store && storePid != getpid()) {
        inherited.push_back(store);
        store = nullptr;
    }
    if (store && (store->Root() != root || storeSuspect)) {
        delete store;
        store = nullptr;
    }
    if (!store) {
        store = Store::Open(root, error);
        if ((!store && IsDamage(*error)) || storeSuspect) {
            delete store;
            store = nullptr;
            storeSuspect = false;
            HealStore(root);
            if (!store) // another thread may have opened it meanwhile
                store = Store::Open(root, error);
        }
        storePid = getpid();
    }
    return store;
}

int64_t PredefinedId(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return platform::registry::kLocalMachineId;
    if (key == HKEY_CURRENT_USER)
        return platform::registry::kCurrentUserId;
    if (key == HKEY_CLASSES_ROOT)
        return platform::registry::kClassesRootId;
    return 0;
}

// A resolved key: the store and the key's row, checked to exist.
struct Target {
    Store *store = nullptr;
    int64_t id = 0;
    bool predefined = false;
};

// Resolves a handle against the current store; the key must still exist.
LSTATUS Resolve(HKEY key, Target *target) {
    const int64_t predefined = PredefinedId(key);
    std::string root;
    if (predefined) {
        target->id = predefined;
        target->predefined = true;
    } else {
        auto it = keyTable.find(reinterpret_cast<uintptr_t>(key));
        if (it == keyTable.end())
            return ERROR_INVALID_HANDLE;
        target->id = it->second.id;
        root = it->second.root;
    }
    LSTATUS error = ERROR_SUCCESS;
    target->store = CurrentStore(&error);
    if (!target->store)
        return error;
    if (!predefined && root != target->store->Root())
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

LSTATUS CheckExists(const Target &target) {
    bool exists = false;
    LSTATUS status = target.store->KeyExists(target.id, &exists);
    if (status != ERROR_SUCCESS)
        return status;
    return exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The common frame of a call on an existing key: resolves the handle, opens a transaction
// (a write one when asked), checks that the key still exists, runs body and commits when
// body succeeded. The first failure is returned; an uncommitted transaction rolls back.
// The caller holds registryLock.
template <typename Body> LSTATUS InExistingKey(HKEY key, bool write, Target *target, Body &&body) {
    LSTATUS status = Resolve(key, target);
    if (status != ERROR_SUCCESS)
        return status;
    Store::Transaction tx(*target->store, write);
    if ((status = tx.Status()) == ERROR_SUCCESS &&
        (status = CheckExists(*target)) == ERROR_SUCCESS && (status = body()) == ERROR_SUCCESS)
        status = tx.Commit();
    if (IsDamage(status))
        storeSuspect = true; // the next call heals it
    return status;
}

// The components of a subkey path; empty components (doubled, leading or trailing
// backslashes) are skipped.
std::vector<std::wstring> SplitPath(LPCWSTR path) {
    std::vector<std::wstring> parts;
    if (!path)
        return parts;
    const WCHAR *start = path;
    for (const WCHAR *p = path;; ++p) {
        if (*p == L'\\' || *p == 0) {
            if (p > start)
                parts.emplace_back(start, p);
            if (*p == 0)
                break;
            start = p + 1;
        }
    }
    return parts;
}

// Walks the path from the target's key; ERROR_FILE_NOT_FOUND when a component is missing.
LSTATUS Walk(const Target &target, LPCWSTR path, int64_t *id) {
    int64_t current = target.id;
    for (const std::wstring &part : SplitPath(path)) {
        LSTATUS status = target.store->FindChild(current, part, &current);
        if (status != ERROR_SUCCESS)
            return status;
    }
    *id = current;
    return ERROR_SUCCESS;
}

HKEY InsertKey(int64_t id, const std::string &root) {
    uintptr_t value = nextKey;
    nextKey += 4;
    keyTable.emplace(value, KeyEntry{id, root});
    return reinterpret_cast<HKEY>(value);
}

std::wstring ValueName(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

// Copies value bytes by the query rules: data NULL asks only for the size; a short buffer
// gets ERROR_MORE_DATA with the needed size and is left untouched.
LSTATUS CopyData(const std::vector<BYTE> &bytes, BYTE *data, LPDWORD size) {
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (!size)
        return ERROR_SUCCESS;
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed)
        std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// 100-ns intervals since 1601 of a Unix time in milliseconds.
FILETIME FileTimeOfMs(int64_t ms) {
    const uint64_t ticks = static_cast<uint64_t>(ms) * 10000u + 116444736000000000ull;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

} // namespace

namespace platform::registry {
void ForgetStore() {
    std::lock_guard<std::mutex> lock(registryLock);
    if (store && storePid == getpid()) {
        delete store;
        store = nullptr;
    }
}
} // namespace platform::registry

extern "C" {

PLATFORM_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                     DWORD options, DWORD access, void *security, PHKEY result,
                                     LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    int64_t current = 0;
    bool created = false;
    LSTATUS status = InExistingKey(key, true, &target, [&]() -> LSTATUS {
        current = target.id;
        for (const std::wstring &part : SplitPath(subKey)) {
            int64_t child = 0;
            LSTATUS found = target.store->FindChild(current, part, &child);
            if (found == ERROR_FILE_NOT_FOUND) {
                found = target.store->CreateChild(current, part, &child);
                created = true;
            } else {
                created = false;
            }
            if (found != ERROR_SUCCESS)
                return found;
            current = child;
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    *result = InsertKey(current, target.store->Root());
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

PLATFORM_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access,
                                   PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    int64_t id = 0;
    LSTATUS status = InExistingKey(key, false, &target, [&] { return Walk(target, subKey, &id); });
    if (status != ERROR_SUCCESS)
        return status;
    *result = InsertKey(id, target.store->Root());
    return ERROR_SUCCESS;
}

PLATFORM_API DWORD PlatformRegistryNotice(char *text, DWORD size) {
    std::lock_guard<std::mutex> lock(registryLock);
    const DWORD length = DWORD(notice.size());
    if (text && size) {
        const size_t n = notice.size() < size - 1 ? notice.size() : size - 1;
        std::memcpy(text, notice.data(), n);
        text[n] = '\0';
        notice.clear();
    }
    return length;
}

PLATFORM_API LSTATUS RegCloseKey(HKEY key) {
    if (PredefinedId(key))
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(registryLock);
    return keyTable.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

PLATFORM_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                      BYTE *data, LPDWORD size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    ValueData value;
    LSTATUS status = InExistingKey(key, false, &target, [&] {
        return target.store->GetValue(target.id, ValueName(name), &value);
    });
    if (status != ERROR_SUCCESS)
        return status;
    if (type)
        *type = value.type;
    return CopyData(value.bytes, data, size);
}

PLATFORM_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                    const BYTE *data, DWORD size) {
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    return InExistingKey(key, true, &target, [&] {
        return target.store->SetValue(target.id, ValueName(name), type, data, size);
    });
}

PLATFORM_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameCount,
                                   LPDWORD reserved, LPWSTR keyClass, LPDWORD classCount,
                                   LPFILETIME lastWrite) {
    if (!name || !nameCount)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    std::wstring child;
    int64_t writtenMs = 0;
    LSTATUS status = InExistingKey(key, false, &target, [&] {
        return target.store->ChildAt(target.id, index, &child, &writtenMs);
    });
    if (status != ERROR_SUCCESS)
        return status;
    if (child.size() + 1 > *nameCount)
        return ERROR_MORE_DATA;
    std::wmemcpy(name, child.c_str(), child.size() + 1);
    *nameCount = static_cast<DWORD>(child.size());
    if (keyClass && classCount && *classCount > 0)
        keyClass[0] = 0;
    if (classCount)
        *classCount = 0;
    if (lastWrite)
        *lastWrite = FileTimeOfMs(writtenMs);
    return ERROR_SUCCESS;
}

PLATFORM_API LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameCount,
                                   LPDWORD reserved, LPDWORD type, BYTE *data, LPDWORD size) {
    if (!name || !nameCount || (data && !size))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    ValueData value;
    LSTATUS status = InExistingKey(key, false, &target,
                                   [&] { return target.store->ValueAt(target.id, index, &value); });
    if (status != ERROR_SUCCESS)
        return status;
    if (value.name.size() + 1 > *nameCount)
        return ERROR_MORE_DATA;
    std::wmemcpy(name, value.name.c_str(), value.name.size() + 1);
    *nameCount = static_cast<DWORD>(value.name.size());
    if (type)
        *type = value.type;
    return CopyData(value.bytes, data, size);
}

PLATFORM_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    return InExistingKey(key, true, &target, [&]() -> LSTATUS {
        int64_t id = 0;
        LSTATUS status = Walk(target, subKey, &id);
        if (status != ERROR_SUCCESS)
            return status;
        if (id <= platform::registry::kClassesRootId)
            return ERROR_ACCESS_DENIED; // a predefined root stays
        return target.store->DeleteTree(id);
    });
}

PLATFORM_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    std::lock_guard<std::mutex> lock(registryLock);
    Target target;
    return InExistingKey(key, true, &target,
                         [&] { return target.store->DeleteValue(target.id, ValueName(name)); });
}

} // extern "C"
