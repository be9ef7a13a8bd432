/* Tethrix.dll, the virtual port driver: one stream of bytes shared by every handle open on
 * its COMn: device. The first handle opened while none is open is the writer; every later
 * one is a reader that receives what the writer stores after its open. Reads and writes
 * never wait. The serial control codes of platform/comm.h are answered with stored or fixed
 * values so that the device passes for a serial port.
 *
 * The entry points are called by the device manager, on the threads of the client programs,
 * several at the same time; the driver takes no lock. Each open context is used only by the
 * calls on its own handle. */
#ifndef TETHRIX_H
#define TETHRIX_H

#include <platform/types.h>

/* The driver's own control code: the number of handles open on the device, the writer
 * included. Out buffer of exactly 4 bytes (FILE_DEVICE_SERIAL_PORT, function 60,
 * METHOD_BUFFERED, FILE_ANY_ACCESS). */
#define IOCTL_GET_CLIENT_COUNT 0x001B00F0u

PLATFORM_BEGIN_C

/* Returns 1, the device context; it is never used afterwards. */
PLATFORM_API uintptr_t COM_Init(const wchar_t *activeKey, const void *busContext);
/* Leaves the shared state as it is; TRUE. */
PLATFORM_API BOOL COM_Deinit(uintptr_t device);
/* A new open context (access and share mode are not examined), 0 when out of memory. */
PLATFORM_API uintptr_t COM_Open(uintptr_t device, DWORD access, DWORD shareMode);
/* Frees the open context; TRUE, also for 0. */
PLATFORM_API BOOL COM_Close(uintptr_t open);
/* Copies the bytes waiting for a reader, at most count; 0 for the writer or when none wait
 * (it then yields the rest of the time slice). 0 for a missing context or buffer. */
PLATFORM_API DWORD COM_Read(uintptr_t open, void *buffer, DWORD count);
/* The writer stores the bytes in the ring; a reader's bytes are dropped. Returns count,
 * except 0 for a missing context and for the writer with a missing buffer. */
PLATFORM_API DWORD COM_Write(uintptr_t open, const void *buffer, DWORD count);
/* TRUE for the writer's handle, whose bytes reach the readers; FALSE for a reader's and for
 * 0. Its presence tells the device manager that readers get only bytes written through it. */
PLATFORM_API BOOL COM_WritesReachReaders(uintptr_t open);
/* How many times a reader was overtaken by the writer (and went on at the next line start),
 * all handles together since the module was loaded. */
PLATFORM_API DWORD COM_Overruns(uintptr_t device);
/* Seeking is not supported: 0xFFFFFFFF. */
PLATFORM_API DWORD COM_Seek(uintptr_t open, long amount, DWORD type);
/* The serial control codes and IOCTL_GET_CLIENT_COUNT; see serial_control.h. */
PLATFORM_API BOOL COM_IOControl(uintptr_t open, DWORD code, const void *in, DWORD inLength,
                                void *out, DWORD outLength, DWORD *returned);
PLATFORM_API void COM_PowerUp(uintptr_t device);
PLATFORM_API void COM_PowerDown(uintptr_t device);

PLATFORM_END_C

#endif
