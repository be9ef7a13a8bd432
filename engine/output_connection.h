// Output connections (UDP forwarding and the like): nodes of the process-wide doubly linked
// ConnectionList, head first = most recently created. A node links itself in front on
// construction and unlinks itself on destruction. Single user-interface thread; no walk runs
// while a node is being created or destroyed.
#pragma once

#include "engine/fix_record.h"

class MuxEngine;

constexpr int kConnectionNameSize = 64;

class OutputConnection {
public:
    OutputConnection *prev;
    OutputConnection *next;
    // Name shown in the delete popup; empty until the concrete node sets it.
    WCHAR displayName[kConnectionNameSize];

    OutputConnection(const OutputConnection &) = delete;
    OutputConnection &operator=(const OutputConnection &) = delete;

    // Releases the node's resources and frees it (the base destructor unlinks it).
    virtual void Destroy() = 0;
    // The completed fix record of a cycle with a fix.
    virtual void OnFix(const FixRecord *fix) {}
    // The engine at the close of that cycle; its first member is the cycle's NMEA text.
    virtual void OnCycle(const MuxEngine *engine) {}

protected:
    OutputConnection();
    virtual ~OutputConnection();
};

// Head of the list, null when empty.
extern OutputConnection *ConnectionList;

// OnFix(fix) on every node from the head to the end.
void NotifyFix(const FixRecord *fix);
// OnCycle(engine) on every node from the head to the end.
void NotifyCycle(const MuxEngine *engine);
// Destroy on the head until the list is empty.
void DestroyAllConnections();
