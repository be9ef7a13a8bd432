// The program: the application object and its version texts.
#include "ui/mux_app.h"

#include <platform/version.h>

extern "C" __attribute__((visibility("default"))) const PLATFORM_VERSION_INFO PlatformModuleVersion = {
    L"",
    L"Multiplexor de puerto serie para GPS.",
    L"1, 0, 0, 2",
    L"Orbimux",
    L"",
    L"Orbimux.exe",
    L"Aplicación Orbimux",
    L"1, 0, 0, 2",
};

MuxApp theApp;

int main(int argc, char **argv) { return AfxWinMain(argc, argv); }
