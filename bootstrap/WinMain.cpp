#include <windows.h>

#include "bootstrap/Startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunEngine(GetCommandLineW()); }
