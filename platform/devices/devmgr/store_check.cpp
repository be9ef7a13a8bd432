#include "devices/devmgr/store_check.h"

#include "devices/devmgr/log.h"

#include "core/registry_heal.h"

#include <platform/files.h>

#include <mutex>

namespace devmgr {
namespace {

std::mutex lock;
std::string untold; // the start-up heal's line, until a client asks

// The daemon's own registry calls that find the store damaged heal it here.
bool HealInPlace(const std::string &root, std::string *notice) {
    *notice = platform::registry::CheckAndHealStore(root);
    if (!notice->empty())
        LogWarning("%s", notice->c_str());
    return true;
}

} // namespace

void CheckStoreAtStart(const std::string &root) {
    platform::registry::SetStoreHealer(&HealInPlace);
    std::string notice;
    HealInPlace(root, &notice);
    std::lock_guard guard(lock);
    untold = notice;
}

std::string CheckStoreForClient() {
    std::string notice;
    HealInPlace(PlatformDeviceRoot(), &notice);
    std::lock_guard guard(lock);
    if (notice.empty())
        notice.swap(untold);
    else
        untold.clear();
    if (!notice.empty())
        platform::registry::ForgetStore(); // the daemon's own connection is to the old file
    return notice;
}

} // namespace devmgr
