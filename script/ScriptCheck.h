#pragma once
// The whole-script check run before the first line.
#include <string>

#include "script/SetupScript.h"

struct TScriptCheckResult { int Line; std::wstring Message; };  // Line -1 = success
TScriptCheckResult CompileSetupScript(const TSetupScript& script);
