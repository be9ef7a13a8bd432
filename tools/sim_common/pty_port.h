// The simulated device's end of a serial line: a pseudo-terminal whose slave side a client
// opens as its serial port. The simulator keeps its own descriptor of the slave open, so
// the line stays up while clients come and go (no hang-up, no EIO on the master between
// clients), and sets it to raw mode so that bytes pass unchanged in both directions.
#pragma once

#include <functional>
#include <string>

namespace simcommon {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;

    // Opens the pseudo-terminal; with a non-empty linkPath also makes a symbolic link there
    // to the slave (an existing symbolic link is replaced; any other file is refused).
    // beforeLink, when given, runs once the slave exists and before any client can find it
    // through the link. False with a message in *error.
    bool Open(const std::string &linkPath, std::string *error,
              const std::function<void()> &beforeLink = {});
    // Removes the link (when it still points at this slave) and closes both sides.
    void Close();

    // The master side, non-blocking: what the simulator reads and writes.
    int Master() const { return master_; }
    // Bytes written by the simulator that no client has read yet.
    int PendingForClient() const;
    const std::string &SlaveName() const { return slaveName_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string linkPath_;
};

} // namespace simcommon
