// The module under test: the driver sources compiled into this program.
#include "tethrix_module.h"

#include "tethrix.h"

extern "C" const PLATFORM_VERSION_INFO PlatformModuleVersion;

TethrixModule::TethrixModule() {
    com_ = {{COM_Init, COM_Deinit, COM_Open, COM_Close, COM_Read, COM_Write, COM_Seek,
             COM_IOControl, COM_PowerUp, COM_PowerDown, nullptr},
            &PlatformModuleVersion};
    com_.Overruns = COM_Overruns;
}

TethrixModule::~TethrixModule() = default;
