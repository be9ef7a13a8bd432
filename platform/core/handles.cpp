// The process's handle table and the calls that work on any handle kind (ReadFile, WriteFile,
// SetFilePointer, GetFileSize, FlushFileBuffers, CloseHandle): each looks the handle up and
// hands the call to its object.
#include "core/handles.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

// Keeps the objects behind the process's handles in one locked table and forwards the generic file
// calls to them. InsertHandle gives an object its number, LookupHandle lends out a shared
// reference, and RemoveHandle takes the entry away. The exported calls go through Find, check
// their arguments and then call the object's virtual method with the table unlocked, so slow I/O
// does not hold up other handles. The HandleObject defaults here fail with ERROR_INVALID_HANDLE,
// which lets a kind override just what it supports.
BOOL HandleObject::Read(void *, DWORD, DWORD *) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL HandleObject::Write(const void *, DWORD, DWORD *) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
DWORD HandleObject::SetPointer(LONG, LONG *, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
}
// Like SetPointer, reports failure by a value that can also be a genuine low word, so callers need
// the last error to tell the two apart.
DWORD HandleObject::GetSize(DWORD *) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
}
BOOL HandleObject::Flush() {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL HandleObject::IoControl(DWORD, const void *, DWORD, void *, DWORD, DWORD *) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
// Succeeds by default, for kinds whose destructor does all the cleanup, such as a file search.
BOOL HandleObject::Close() { return TRUE; }

namespace {

// Handle values are multiples of 4 from 0x100 up, never reused while the counter has not
// wrapped, so a stale handle fails instead of reaching a newer object.
struct Table {
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    uintptr_t next = 0x100;
};

Table &TheTable() {
    static Table *table = new Table; // never destroyed: handles may be closed at exit
    return *table;
}

// Read and written without the table's lock, hence atomic.
std::atomic<DeviceOpener> deviceOpener{nullptr};

} // namespace

// The table shares ownership from here on. A null object takes no handle and leaves the last error
// alone.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    if (!object)
        return INVALID_HANDLE_VALUE;
    Table &table = TheTable();
    std::unique_lock guard(table.lock);
    for (;;) {
        uintptr_t value = table.next;
        table.next += 4;
        // Restarts before the counter can reach INVALID_HANDLE_VALUE (all ones) or overflow to 0.
        // The first handles are 0x100 and 0x104.
        if (table.next >= UINTPTR_MAX - 4)
            table.next = 0x100;
        // After a restart a long-lived handle may still hold this number; the loop then tries the
        // next one. The object is moved only once a free number is found.
        if (table.objects.find(value) == table.objects.end()) {
            table.objects.emplace(value, std::move(object));
            return reinterpret_cast<HANDLE>(value);
        }
    }
}

// Copies the reference while the lock is held, so a removal right afterwards cannot destroy the
// object under the caller. Readers share the lock.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    Table &table = TheTable();
    std::shared_lock guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

// The object leaves through the return value, so its destructor runs after the lock is released
// and may itself use the table.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
    Table &table = TheTable();
    std::unique_lock guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end())
        return nullptr;
    std::shared_ptr<HandleObject> object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

void SetDeviceOpener(DeviceOpener opener) { deviceOpener.store(opener); }

DeviceOpener GetDeviceOpener() { return deviceOpener.load(); }

bool IsDeviceName(const WCHAR *name) {
    if (!name)
        return false;
    // The terminator fails the letter test, so a short name ends the loop before anything past its
    // end is read. "COM7:" passes; "COM10:" fails at the colon.
    for (int i = 0; i < 3; ++i) {
        WCHAR c = name[i];
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')))
            return false;
    }
    return name[3] >= L'0' && name[3] <= L'9' && name[4] == L':' && name[5] == 0;
}

} // namespace platform

using platform::HandleObject;
using platform::LookupHandle;

namespace {

std::shared_ptr<HandleObject> Find(HANDLE handle) {
    std::shared_ptr<HandleObject> object = LookupHandle(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

} // namespace

extern "C" {

// Removing first means that of two threads closing the same handle only one reaches Close. The
// handle is gone even if Close fails, and Close can run while another thread is still inside a
// call on the object.
PLATFORM_API BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<HandleObject> object = platform::RemoveHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Close();
}

PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                           LPOVERLAPPED overlapped) {
    if (read)
        *read = 0;
    auto object = Find(file);
    if (!object)
        return FALSE;
    // Overlapped requests are refused. A null buffer is accepted only with a count of 0.
    if (overlapped || (!buffer && toRead)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The object counts into a local because the caller's pointer may be null; the count is passed
    // on even when the read fails.
    DWORD done = 0;
    BOOL ok = object->Read(buffer, toRead, &done);
    if (read)
        *read = done;
    return ok;
}

PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                            LPOVERLAPPED overlapped) {
    if (written)
        *written = 0;
    auto object = Find(file);
    if (!object)
        return FALSE;
    if (overlapped || (!buffer && toWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    BOOL ok = object->Write(buffer, toWrite, &done);
    if (written)
        *written = done;
    return ok;
}

PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method) {
    auto object = Find(file);
    if (!object)
        return INVALID_SET_FILE_POINTER;
    // DWORD is unsigned, so this one test leaves just FILE_BEGIN, FILE_CURRENT and FILE_END for
    // the objects to handle.
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    return object->SetPointer(distance, distanceHigh, method);
}

PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    auto object = Find(file);
    if (!object)
        return INVALID_FILE_SIZE;
    return object->GetSize(sizeHigh);
}

PLATFORM_API BOOL FlushFileBuffers(HANDLE file) {
    auto object = Find(file);
    if (!object)
        return FALSE;
    return object->Flush();
}

} // extern "C"
