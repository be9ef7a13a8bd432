/* The platform's base types keep their documented widths on every ABI. */
#include <platform/types.h>
#include <stddef.h>

_Static_assert(sizeof(DWORD) == 4, "DWORD is 32 bits");
_Static_assert(sizeof(WORD) == 2, "WORD is 16 bits");
_Static_assert(sizeof(BOOL) == 4, "BOOL is 32 bits");
_Static_assert(sizeof(FILETIME) == 8, "FILETIME is two DWORDs");
_Static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is eight WORDs");
_Static_assert(sizeof(HANDLE) == sizeof(void *), "handles are pointer-sized");

int contracts_types_ok(void) { return 1; }
