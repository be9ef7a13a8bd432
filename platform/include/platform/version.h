/* Version texts of a module. A program or driver module may export one record under the
 * symbol name "PlatformModuleVersion"; tools such as `devctl devices` show its texts. */
#ifndef PLATFORM_VERSION_H
#define PLATFORM_VERSION_H

#include <platform/types.h>

typedef struct PLATFORM_VERSION_INFO {
    LPCWSTR companyName;
    LPCWSTR fileDescription;
    LPCWSTR fileVersion;
    LPCWSTR internalName;
    LPCWSTR legalCopyright;
    LPCWSTR originalFilename;
    LPCWSTR productName;
    LPCWSTR productVersion;
} PLATFORM_VERSION_INFO;

#define PLATFORM_VERSION_SYMBOL "PlatformModuleVersion"

#endif
