/* Waking on data, an extension of the layer for programs that poll a source on a timer: a
 * thread of the layer waits until a handle or a socket has bytes to read and then calls the
 * callback once, on that thread. It waits again only after PlatformWakeRearm, so a burst of
 * data makes one call however many pieces it comes in. A handle can be waited on when its
 * device gives out a readiness descriptor (a host serial port does); a socket always. */
#ifndef PLATFORM_WAKE_H
#define PLATFORM_WAKE_H

#include <platform/sockets.h>
#include <platform/types.h>

PLATFORM_BEGIN_C

typedef struct PlatformWake PlatformWake;
typedef void (*PLATFORM_WAKE_CALLBACK)(void *context);

/* A waiter, armed. NULL when the handle has nothing to wait on or no thread could start:
 * the caller then polls as it would without one. A device handle's readiness descriptor is
 * asked of the device manager (a host serial port gives one only to a handle opened for
 * reading and writing). */
PLATFORM_API PlatformWake *PlatformWakeOnHandle(HANDLE handle, PLATFORM_WAKE_CALLBACK callback,
                                                void *context);
/* The same for a socket, which must stay open until PlatformWakeClose. */
PLATFORM_API PlatformWake *PlatformWakeOnSocket(SOCKET socket, PLATFORM_WAKE_CALLBACK callback,
                                                void *context);
/* TRUE when bytes were seen since the last rearm, and from then on when the waiter can wait
 * no more (its descriptor hung up or failed: the caller reads on every poll, as without a
 * waiter). */
PLATFORM_API BOOL PlatformWakeReady(PlatformWake *wake);
/* TRUE while the waiter waits on its descriptor (FALSE once it hung up or failed). */
PLATFORM_API BOOL PlatformWakeWaiting(PlatformWake *wake);
/* The caller took what there was: the waiter waits again (and calls back at once if bytes
 * came meanwhile). */
PLATFORM_API void PlatformWakeRearm(PlatformWake *wake);
/* Ends the waiter's thread; the callback is not running and is never called after return. */
PLATFORM_API void PlatformWakeClose(PlatformWake *wake);

PLATFORM_END_C

#endif
