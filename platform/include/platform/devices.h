/* The device manager: stream drivers loaded by the daemon devmgr (one per device root,
 * started by the first call that needs it) and the calls that reach them. Device handles
 * (HANDLE from ActivateDeviceEx / RegisterDevice) use 0 for none; open handles on a device
 * name ("COM7:") come from CreateFileW and close with CloseHandle. */
#ifndef PLATFORM_DEVICES_H
#define PLATFORM_DEVICES_H

#include <platform/types.h>
#include <platform/files.h>
#include <platform/comm.h>

PLATFORM_BEGIN_C

/* Activates the driver described by the registry key (HKEY_LOCAL_MACHINE subkey path):
 * values Dll, Prefix, Index, Order. Returns the device handle, or 0 with the last error
 * (ERROR_DEVICE_IN_USE / ERROR_ALREADY_EXISTS when a device of that name exists,
 * ERROR_MOD_NOT_FOUND, ERROR_INVALID_PARAMETER for a bad key or Dll name).
 * The device belongs to the calling process: should it end without DeactivateDevice, the
 * daemon deactivates it. Until the process has opened the device, other processes' opens
 * wait for that (at most a second), so the caller's first open is the device's first. The
 * same holds for RegisterDevice. DeactivateDevice closes the handles left open on the device
 * (their calls then fail with ERROR_DEV_NOT_EXIST) and unloads the driver module with its
 * last device. */
PLATFORM_API HANDLE ActivateDeviceEx(LPCWSTR registryPath, LPCVOID registers, DWORD count,
                                     LPVOID busContext);
PLATFORM_API HANDLE ActivateDevice(LPCWSTR registryPath, DWORD context);
PLATFORM_API BOOL DeactivateDevice(HANDLE device);
/* Registers prefix+index (e.g. L"COM", 7) from the bare module name; context is passed to
 * XXX_Init as its second argument. */
PLATFORM_API HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR dll, DWORD context);
PLATFORM_API BOOL DeregisterDevice(HANDLE device);

/* The most bytes of in and out buffers together that one DeviceIoControl carries to a driver
 * in the daemon; the daemon allocates a buffer of that size for the call, so a bound it must
 * have. Beyond it the call fails with ERROR_INVALID_PARAMETER. */
#define DEVICE_IO_CONTROL_MAX_BYTES (16u * 1024u * 1024u)

/* Sends a control code to the driver of an open device handle (XXX_IOControl). Buffers of
 * any length up to DEVICE_IO_CONTROL_MAX_BYTES together; out bytes the driver leaves alone
 * keep the caller's values. */
PLATFORM_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                                  DWORD outLength, LPDWORD returned, LPOVERLAPPED overlapped);

PLATFORM_END_C

#endif
