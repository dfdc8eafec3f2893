// Stand-in until the whole-script check lands: every script passes.
#include "script/ScriptCheck.h"

TScriptCheckResult CompileSetupScript(const TSetupScript&) { return {-1, {}}; }
