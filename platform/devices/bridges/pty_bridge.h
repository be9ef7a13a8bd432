// The pseudo-terminal bridge: a tty, reached through a stable symbolic link, for one program
// that wants a tty path. The port's reader handle is open exactly while some program has the
// tty open, so a reader that is not running is not counted; it is opened again on the next
// open. Bytes the program writes to the tty go to the handle. When the port goes away the
// program keeps its tty and gets the stream again as soon as the port is back.
#pragma once

#include "bridges/bridge_port.h"
#include "bridges/bridge_profile.h"
#include "bridges/port_follower.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace bridges {

class PtyBridge {
public:
    // onPortState, when set, hears when the port goes missing and when it is back.
    PtyBridge(PortOpener *opener, BridgeLog log, PortFollower::Report onPortState = nullptr);
    // Removes the link (when it is still ours) and closes the pseudo-terminal.
    ~PtyBridge();
    PtyBridge(const PtyBridge &) = delete;
    PtyBridge &operator=(const PtyBridge &) = delete;

    // Creates the pseudo-terminal (raw mode, the slave's permissions set to mode, its group
    // set to group unless that is empty) and the link to it. An existing path at link is an
    // error, except a stale link left by an earlier bridge: a symbolic link of this user into
    // /dev/pts whose target no longer exists. A group that does not exist, or that the caller
    // may not give (it must be root or a member of the group), is an error.
    bool Create(const std::string &link, mode_t mode, const std::string &group, std::string *error);
    // The stream the program gets (before Run); without one, the port's as it is. report,
    // when set, hears what the profile dropped (at most every few seconds).
    void SetProfile(const Profile &profile, DropsReporter::Report report = nullptr);
    const std::string &SlavePath() const { return slavePath_; }
    // Serves until stopFd becomes readable; the handle is closed when it returns.
    void Run(int stopFd, const Wakeup &wakeup);

private:
    bool ProgramHasTty() const;
    void ResetTty();
    void RemoveLink();

    void Deliver(const char *bytes, size_t count, bool *overflowLogged);

    BridgeLog log_;
    std::unique_ptr<ProfileStream> profile_; // null: the port's stream as it is
    std::unique_ptr<DropsReporter> profileReporter_;
    PortFollower follower_;
    int master_ = -1;
    int watch_ = -1; // inotify on the slave: opens and closes wake the bridge
    std::string slavePath_;
    std::string link_;
};

} // namespace bridges
