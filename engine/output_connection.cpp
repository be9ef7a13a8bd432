/*
 * Keeps the list of output connections through the constructor and destructor of its nodes, and
 * passes each engine event along it from head to end.
 */
#include "engine/output_connection.h"

OutputConnection *ConnectionList = nullptr;

OutputConnection::OutputConnection() : prev(nullptr), next(ConnectionList), displayName{} {
    if (next)
        next->prev = this;
    ConnectionList = this;
}

OutputConnection::~OutputConnection() {
    if (next)
        next->prev = prev;
    if (prev)
        prev->next = next;
    else if (ConnectionList == this)
        ConnectionList = next;
}

void NotifyFix(const FixRecord *fix) {
    for (OutputConnection *node = ConnectionList; node; node = node->next)
        node->OnFix(fix);
}

void NotifyCycle(const MuxEngine *engine) {
    for (OutputConnection *node = ConnectionList; node; node = node->next)
        node->OnCycle(engine);
}

void DestroyAllConnections() {
    // The loop ends because Destroy runs the base destructor, which moves ConnectionList on to the
    // next node.
    while (ConnectionList)
        ConnectionList->Destroy();
}
