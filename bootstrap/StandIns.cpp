// Least working stand-ins for start-up steps whose parts have not landed yet.
// None of these is the feature itself.
#include "bootstrap/StandIns.h"

#include <windows.h>


void RegisterScriptDialogs(const std::wstring&, void (*)()) {}

