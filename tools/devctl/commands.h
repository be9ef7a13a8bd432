// The subcommands of devctl. Each gets the arguments after its own name (argv[0] is the
// first of them), reads them with cmdline::Parse (so each answers --help and --version), and
// returns the exit status: 0 done, 1 the operation failed, 2 bad usage.
// Messages go to standard error prefixed with "devctl <subcommand>: ".
#pragma once

#include "cmdline/command_line.h"

#include <string>
#include <vector>

// The operands of a parse as the argc/argv pair the subcommands' code reads.
inline std::vector<char *> OperandPointers(cmdline::Parsed &parsed) {
    std::vector<char *> pointers;
    for (std::string &operand : parsed.operands)
        pointers.push_back(operand.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *usage; // one or more lines, each starting with the subcommand's name
};

int RegCommand(int argc, char **argv);
int MapCommand(int argc, char **argv);
int UnmapCommand(int argc, char **argv);
int DevicesCommand(int argc, char **argv);
int CatCommand(int argc, char **argv);
int StartCommand(int argc, char **argv);
int StopCommand(int argc, char **argv);
int StatusCommand(int argc, char **argv);
int RestartCommand(int argc, char **argv); // daemon_groups.cpp
int ServeCommand(int argc, char **argv);
int PtyCommand(int argc, char **argv);
int BridgeCommand(int argc, char **argv);
