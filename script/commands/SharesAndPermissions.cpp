// "Create Media Center", "Delete Media Center", "Create Games Explorer",
// "Delete Games Explorer", "Create Share", "Delete Share" and "Set Access
// Control".
#include <windows.h>

#include <memory>

#include "foundation/Errors.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/BitnessBracket.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "system/Accounts.h"
#include "system/DACLUtils.h"
#include "system/GameExplorer.h"
#include "system/NetShares.h"

namespace {

// The trailing backslash is needed here and in the next path, because the entry's id is appended
// directly to form the key.
constexpr const wchar_t* kMediaCenterApplications =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Applications\\";
constexpr const wchar_t* kMediaCenterStartMenu =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Categories\\Start Menu\\";
// The time stamp Media Center entries carry.
constexpr DWORD kMediaCenterTimeStamp = 141509460;

// Callers may pass the status of a successful call as well: ERROR_SUCCESS leaves LASTERROR
// unchanged. Otherwise the message reads "what: system text".
void ReportFailure(const TCall& call, const std::wstring& what, DWORD status) {
  if (status != ERROR_SUCCESS) SetVariable(L"LASTERROR", what + L": " + AccountErrorText(status), call.Phase());
}

std::wstring Expanded(const TCall& call, int n) { return ExpandPathVariables(ExpandVariables(call.Param(n))); }

// Here n is the parameter's position in the command, and entry is the number of its translation
// for the same script line. They differ: the Media Center title is parameter 5 but translation 1.
std::wstring Localized(const TCall& call, int n, int entry) {
  std::wstring text = call.Param(n);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), entry);
  return ExpandPathVariables(ExpandVariables(text));
}

bool Truth(const TCall& call, int n) { return TextToBool(ExpandPathVariables(ExpandVariables(call.Param(n)))); }

// Writes the application key first and the Start Menu entry second, so a failed application key
// leaves no menu entry behind that refers to it.
void CmdCreateMediaCenter(const TCall& call) {
  // The bracket must be open before the first registry access and stays open until the function
  // returns, so all writes see the same registry view.
  TBitnessBracket bitness(true, true);
  const std::wstring program = Expanded(call, 1), context = Expanded(call, 2), image = Expanded(call, 3),
                     id = Expanded(call, 4);
  const std::wstring title = Localized(call, 5, 1);
  DWORD code = 0;
  if (!WriteRegistryString(HKEY_LOCAL_MACHINE, kMediaCenterApplications + id, L"Title", L"", code, title)) {
    ReportFailure(call, L"Cannot register the Media Center application " + id, code);
    return;
  }
  const std::wstring entry = kMediaCenterStartMenu + id;
  // The chain stops at the first write that fails, so code still holds that write's error when it
  // is reported. An empty context or image counts as success and its value is simply not written.
  bool written = WriteRegistryString(HKEY_LOCAL_MACHINE, entry, L"AppId", L"", code, id) &&
                 WriteRegistryString(HKEY_LOCAL_MACHINE, entry, L"Title", L"", code, title) &&
                 WriteRegistryString(HKEY_LOCAL_MACHINE, entry, L"Run", L"", code, program) &&
                 (context.empty() || WriteRegistryString(HKEY_LOCAL_MACHINE, entry, L"Context", L"", code, context)) &&
                 (image.empty() || WriteRegistryString(HKEY_LOCAL_MACHINE, entry, L"ImageUrl", L"", code, image)) &&
                 WriteRegistryDWord(HKEY_LOCAL_MACHINE, entry, L"TimeStamp", L"", code, kMediaCenterTimeStamp);
  if (!written) ReportFailure(call, L"Cannot register the Media Center entry " + id, code);
}

// Removes the two keys in the reverse order of creation, menu entry first. A key that does not
// exist is skipped, so the command can run twice or after a partial creation.
void CmdDeleteMediaCenter(const TCall& call) {
  TBitnessBracket bitness(true, true);
  const std::wstring id = Expanded(call, 1);
  for (const wchar_t* key : {kMediaCenterStartMenu, kMediaCenterApplications}) {
    DWORD code = 0;
    if (RegistryKeyExists(HKEY_LOCAL_MACHINE, key + id, L"")) DeleteRegistryKey(HKEY_LOCAL_MACHINE, key + id, code, L"");
  }
}

void CmdCreateShare(const TCall& call) {
  TBitnessBracket bitness(true, false);
  std::wstring path, computer;
  // The first parameter reads "path|computer", such as "C:\Data|PC1". It is split before
  // expansion, so a "|" inside a variable's value does not move the split.
  SplitAtSeparator(call.Param(1), L"|", path, computer);
  path = ExpandPathVariables(path);
  computer = ExpandPathVariables(computer);
  const std::wstring name = Localized(call, 2, 1);
  // CreateShare runs while the arguments are evaluated, and its status decides whether anything is
  // reported. Parameter 3 uses translation 2, since the share name already uses translation 1.
  ReportFailure(call, L"Cannot share " + path + L" as " + name,
                CreateShare(computer, name, path, Localized(call, 3, 2)));
}

void CmdDeleteShare(const TCall& call) {
  TBitnessBracket bitness(true, false);
  std::wstring text = call.Param(1);
  // The whole "name|computer" text is translated before it is split, so a translation has to carry
  // the computer part too.
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), 1);
  std::wstring name, computer;
  SplitAtSeparator(text, L"|", name, computer);
  name = ExpandPathVariables(name);
  ReportFailure(call, L"Cannot delete the share " + name, DeleteShare(ExpandPathVariables(computer), name));
}

// "DOMAIN\name" of the user this process runs as; empty when the token cannot be read.
std::wstring ProcessUserAccount() {
  // The buffer must stay in scope until the name has been looked up, because the SID may point
  // into it.
  PSID sid = nullptr;
  std::vector<BYTE> buffer;
  if (!GetProcessUserSid(GetCurrentProcess(), sid, buffer)) return L"";
  return TSecurityObject::AccountNameOfSid(L"", sid);
}

// Filled by position from parameters 12 to 16, so the order of the fields must match the order of
// those parameters. Several may be set at once.
struct TAccessTarget {
  bool File, Share, Registry, Service, Printer;
};

// The last kind named wins; nullptr when none is named.
std::unique_ptr<TSecurityObject> OpenSecurityObject(const TAccessTarget& target, const std::wstring& name) {
  // The kinds are tested from the last parameter back to the first. With File and Registry both
  // set, the name is therefore opened as a registry key.
  if (target.Printer) return std::make_unique<TPrinterSecurityObject>(name);
  if (target.Service) return std::make_unique<TServiceSecurityObject>(name);
  if (target.Registry) {
    const std::wstring securityName = RegistryPathToSecurityName(name);
    // The object type follows the registry view in force at this moment, so the caller's bitness
    // bracket must already be open.
    if (RegistryViewFlag() == KEY_WOW64_64KEY) return std::make_unique<TRegistryWow64Key64SecurityObject>(securityName);
    return std::make_unique<TRegistrySecurityObject>(securityName);
  }
  if (target.Share) return std::make_unique<TShareSecurityObject>(name);
  if (target.File) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, including the directory bit. Without the first
    // test, a path that does not exist would be treated as a directory.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::make_unique<TDirecotrySecurityObject>(name);
    return std::make_unique<TFileSecurityObject>(name);
  }
  return nullptr;
}

// Performs one of three actions, tried in this order: set rights for accounts (parameter 9), reset
// the DACL (10), or grant full control to everyone (11). When several are requested, only the
// first is carried out.
void CmdSetAccessControl(const TCall& call) {
  const TAccessTarget target{Truth(call, 12), Truth(call, 13), Truth(call, 14), Truth(call, 15), Truth(call, 16)};
  // The target has to be read first, since it decides which redirections the bracket covers. The
  // bracket in turn must be open before the object is opened, which looks at file attributes and
  // the registry view.
  TBitnessBracket bitness(target.File, target.Registry);
  const std::wstring name = Localized(call, 1, 1);
  try {
    std::unique_ptr<TSecurityObject> object = OpenSecurityObject(target, name);
    // With no kind of target chosen the command does nothing and leaves LASTERROR alone.
    if (!object) return;
    // Containers can pass rights on to their children. Service and Printer are excluded first
    // because they win over the other kinds: with Registry and Printer both set, the object is a
    // printer.
    const bool container = !target.Service && !target.Printer && (target.Registry || target.Share ||
                                                                  dynamic_cast<TDirecotrySecurityObject*>(object.get()));
    if (Truth(call, 9)) {
      // Read and write together become full control, not the sum of the two. With neither chosen
      // the set stays empty, and the accounts are still processed with that empty set.
      TSecurityRights rights;
      const bool read = Truth(call, 7), write = Truth(call, 8);
      if (read && write)
        rights.Include(srFullControl);
      else if (read)
        rights.Include(srRead);
      else if (write)
        rights.Include(srWrite);
      std::vector<std::wstring> accounts;
      if (Truth(call, 2)) accounts.push_back(GetEveryoneAccountName());
      // The user this setup runs as, whatever the environment claims.
      if (Truth(call, 3)) accounts.push_back(ProcessUserAccount());
      if (Truth(call, 4)) accounts.push_back(GetAuthenticatedUsersAccountName());
      if (Truth(call, 5)) accounts.push_back(Localized(call, 6, 2));
      for (const std::wstring& account : accounts) {
        // An account name that could not be found, such as the process user when its token cannot
        // be read, is skipped and the others still get their rights.
        if (account.empty()) continue;
        if (container)
          object->SetAccountRights(L"", account, rights, {}, true, true, false, false);
        else
          object->SetAccountRightsNoInherit(L"", account, rights, {});
        // Changes are applied one account at a time, so an error on the second account comes after
        // the first has already been applied.
        object->Apply();
      }
    } else if (Truth(call, 10)) {
      object->ResetDacl();
      object->Apply();
    } else if (Truth(call, 11)) {
      // Like the reset above, this only takes effect through the Apply that follows.
      object->GrantFullControl(L"", GetEveryoneAccountName());
      object->Apply();
    }
  } catch (const EEngineError& e) {
    // Only engine errors end up in LASTERROR; other exceptions pass through to the caller. The
    // name is built before the try block so that it can appear in this message.
    SetVariable(L"LASTERROR", L"Cannot set the access control of " + name + L": " + e.Message(), call.Phase());
  }
}

// The helper's result is not used: a game that cannot be registered is no reason to stop.
void CmdCreateGamesExplorer(const TCall& call) {
  TBitnessBracket bitness(true, false);
  const std::wstring gdf = Expanded(call, 1), folder = Expanded(call, 2);
  // The helper has to be extracted before it is run in the next steps. It goes into the support
  // folder, so SUPPORTDIR must be set by then.
  ExtractGameUxHelper(ExpandPathVariables(GetVariable(L"SUPPORTDIR")));
  // Only a value of TRUE in ALLUSERS registers the game for everyone; any other value, or none,
  // means the current user.
  int32_t scope = SameText(GetVariable(L"ALLUSERS"), L"TRUE") ? kGameScopeAllUsers : kGameScopeCurrentUser;
  RunGameExplorerInstall(gdf, folder, scope);
}

// Needs only the definition file: neither the game's folder nor the scope is passed for removal.
// The helper is extracted again, so this works without an earlier install command in the same run.
void CmdDeleteGamesExplorer(const TCall& call) {
  TBitnessBracket bitness(true, false);
  const std::wstring gdf = Expanded(call, 1);
  ExtractGameUxHelper(ExpandPathVariables(GetVariable(L"SUPPORTDIR")));
  RunGameExplorerUninstall(gdf);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Create Media Center", CmdCreateMediaCenter},
    {L"Delete Media Center", CmdDeleteMediaCenter},
    {L"Create Games Explorer", CmdCreateGamesExplorer},
    {L"Delete Games Explorer", CmdDeleteGamesExplorer},
    {L"Create Share", CmdCreateShare},
    {L"Delete Share", CmdDeleteShare},
    {L"Set Access Control", CmdSetAccessControl},
};

// Built from the table during static initialisation, before main runs, so the handlers cannot be
// tied to anything that is set up later.
const TCommandFamily kFamily(kCommands);

} // namespace
