// "Set 64 Bit Mode", "System Restore" and "Register Library".
#include <windows.h>
#include <srrestoreptapi.h>

#include "foundation/Errors.h"
#include "foundation/Registry.h"
#include "foundation/VariableManager.h"
#include "script/BitnessBracket.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "system/LibraryRegistration.h"
#include "system/SystemRestore.h"

namespace {

// The script's type codes, in order.
constexpr DWORD kRestorePointTypes[] = {APPLICATION_INSTALL, MODIFY_SETTINGS, APPLICATION_UNINSTALL,
                                        DEVICE_DRIVER_INSTALL};

// Checks the three switches one after another without stopping, so with the first and third both
// TRUE the mode ends as x64. Only the exact text TRUE counts, and with none set the current mode
// stays.
void CmdSet64BitMode(const TCall& call) {
  // The last one that applies wins.
  const struct {
    int Param;
    const wchar_t* Mode;
  } modes[] = {{1, kBitnessWin32}, {2, L"ia64"}, {3, L"x64"}};
  for (const auto& m : modes)
    if (call.Param(m.Param) == L"TRUE") SetBitnessMode(m.Mode);
}

DWORD RestorePointType(const std::wstring& code) {
  int32_t number = -1;
  if (!TryStrToInt(code, number)) throw EEngineError(L"\"" + code + L"\" is not a restore-point type code");
  // The negative test comes first, since the cast would turn -1 into a huge number. The valid
  // codes are 0 to 3; 1, for example, gives MODIFY_SETTINGS.
  if (number < 0 || static_cast<size_t>(number) >= std::size(kRestorePointTypes))
    throw EEngineError(L"There is no restore-point type " + code);
  return kRestorePointTypes[number];
}

void CmdSystemRestore(const TCall& call) {
  // One command does both halves: TRUE begins a restore point, anything else ends the one whose
  // number the script passes back.
  if (TextToBool(call.Param(1))) {
    const DWORD type = RestorePointType(call.Param(5));
    std::wstring description = call.Param(4);
    if (!call.Run.Interpreter.CurrentLanguage.empty()) description = LocalizedParam(description, call.LineKey(), 1);
    const DWORD sequence = BeginSystemRestorePoint(ExpandVariables(description), type);
    const std::wstring status = SystemRestoreStatusName();
    // A status name takes the place of the sequence number in the result. If the script later
    // passes that text to the ending half, it does not parse as a number and the command returns
    // without doing anything.
    call.SetResult(call.Param(3), status.empty() ? std::to_wstring(sequence) : status);
    return;
  }
  const std::wstring text = ExpandVariables(call.Param(6));
  int32_t sequence = 0;
  if (text.empty() || !TryStrToInt(text, sequence)) return;
  EndSystemRestorePoint(static_cast<DWORD>(sequence), false);
  // The point is removed only after it has been ended.
  if (TextToBool(call.Param(7))) RemoveSystemRestorePoint(static_cast<DWORD>(sequence));
}

void CmdRegisterLibrary(const TCall& call) {
  bool registered = false;
  {
    // The inner block limits the bracket to the registration call, so it is closed before the
    // result is stored.
    TBitnessBracket bitness(true, true);
    registered = RegisterLibrary(ExpandPathVariables(call.Param(1)), TextToBool(call.Param(2)));
  }
  const std::wstring result = call.Param(3);
  if (!result.empty()) call.SetResult(result, BoolToText(registered));
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Set 64 Bit Mode", CmdSet64BitMode},
    {L"System Restore", CmdSystemRestore, {TResultParam{3, TResultNeed::kWhenFirstParamTrue}}},
    {L"Register Library", CmdRegisterLibrary, {Optional(3)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
