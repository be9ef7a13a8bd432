// The device manager's groups against the caller's: a user who joined a group after the
// daemon started (adduser ana dialout, then a new login) has it, the daemon does not, so
// what the daemon does for that group (a pty bridge given to it) is refused until the daemon
// is restarted. devctl says so, and restarts it when asked (devctl restart) or when it runs
// as a systemd service itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Names of the groups this process has and the daemon of pid lacks; empty when the daemon
// has them all, or is not of this user (its groups are then its own business).
std::vector<std::string> GroupsTheDaemonLacks(pid_t daemon);

// "the device manager (pid N) started before this user joined group dialout: restart it
// (devctl restart)", or "" when it lacks none.
std::string GroupsNotice(pid_t daemon);

// Whether the account is in group (the group database says so) while this process, started
// before, is not: the group was given after the login.
bool AccountJoinedLater(const std::string &group);

// Whether devctl runs as (part of) a systemd service (INVOCATION_ID is set).
bool RunBySystemd();

// Restarts the daemon: through systemctl when a systemd unit runs it, else stop and start.
// False with *error.
bool RestartDaemon(std::string *error);

int RestartCommand(int argc, char **argv);
