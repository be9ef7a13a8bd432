// The module under test: a copy of the built Tethrix.dll under a unique name, loaded with
// dlopen so that its static state is fresh. The copy is removed once mapped.
#include "tethrix_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Looks up one export and stores it in slot, null if absent. Only the first failure is written to
// error, so with COM_Open and COM_Read both missing the text names COM_Open.
template <typename T> bool Resolve(void *handle, const char *name, T &slot, std::string &error) {
    slot = reinterpret_cast<T>(dlsym(handle, name));
    if (slot == nullptr && error.empty()) {
        error = std::string("missing export ") + name;
    }
    return slot != nullptr;
}

} // namespace

TethrixModule::TethrixModule() {
    namespace fs = std::filesystem;
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "tethrix-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a temporary folder";
        return;
    }
    fs::path folder = pattern;
    fs::path copy = folder / "Tethrix.dll";
    std::error_code failed;
    fs::copy_file(fs::path(ORBIMUX_BIN_DIR) / "Tethrix.dll", copy, failed);
    if (!failed) {
        // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, instead of at
        // the first call into the driver.
        handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            error_ = dlerror();
        }
    } else {
        error_ = "cannot copy Tethrix.dll: " + failed.message();
    }
    // Runs before the early return so that a failed copy or load also leaves no folder behind.
    // Reusing failed is harmless: a copy error is already in error_.
    fs::remove_all(folder, failed);
    if (handle_ == nullptr) {
        return;
    }
    Resolve(handle_, "COM_Init", com_.Init, error_);
    Resolve(handle_, "COM_Deinit", com_.Deinit, error_);
    Resolve(handle_, "COM_Open", com_.Open, error_);
    Resolve(handle_, "COM_Close", com_.Close, error_);
    Resolve(handle_, "COM_Read", com_.Read, error_);
    Resolve(handle_, "COM_Write", com_.Write, error_);
    Resolve(handle_, "COM_Seek", com_.Seek, error_);
    Resolve(handle_, "COM_IOControl", com_.IOControl, error_);
    Resolve(handle_, "COM_PowerUp", com_.PowerUp, error_);
    Resolve(handle_, "COM_PowerDown", com_.PowerDown, error_);
    Resolve(handle_, "COM_Overruns", com_.Overruns, error_);
    Resolve(handle_, PLATFORM_VERSION_SYMBOL, com_.version, error_);
}

TethrixModule::~TethrixModule() {
    if (handle_ != nullptr) {
        // The pointers in com_ dangle from here on.
        dlclose(handle_);
    }
}
