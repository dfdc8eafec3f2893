// IIS commands: web sites and virtual folders of the host IISHOST names.
// A failed operation, and a number parameter that is not a number, is
// written to the log and LASTERROR; the script goes on with the next line.
#include <cstdint>
#include <optional>

#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "system/DotNet.h"
#include "system/IisAdministration.h"
#include "system/SetupLog.h"

namespace {

// The log line carries the command's name in front, while LASTERROR gets the bare failure text.
// Nothing is thrown here, so a caller that must stop after a failure has to return by itself.
void Report(const TCall& call, const std::wstring& failure) {
  AppendInstallLogLine(call.Flow.CurrentCommand + L": " + failure);
  SetVariable(L"LASTERROR", failure, call.Phase());
}

// Every command aims at the host the script last named.
void TakeHost() { SetIisHost(GetVariable(L"IISHOST")); }

// A text that does not parse is reported here, so callers test the result and return without a
// second message. The words passed as what open that message: "The site index 'abc' is not a
// number". Callers that need several numbers parse them all before testing, so that every bad one
// gets its own log line.
std::optional<int32_t> Integer(const TCall& call, const std::wstring& text, const wchar_t* what) {
  std::optional<int64_t> value = ParseScriptInteger(text, 32);
  if (!value) Report(call, std::wstring(what) + L" '" + text + L"' is not a number");
  return value ? std::optional<int32_t>(static_cast<int32_t>(*value)) : std::nullopt;
}

// The number n picks the parameter and entry picks the line's translated text. The two differ
// where a line has several translated parameters: CmdCreateVirtualFolder reads parameters 1, 12
// and 13 as entries 1, 2 and 3. With no current language the script's own text is used.
std::wstring Localized(const TCall& call, int n, int entry) {
  std::wstring text = call.Param(n);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), entry);
  return text;
}

bool Truth(const TCall& call, int n) { return TextToBool(call.Path(n)); }

// Results go to the upper-cased name without its dollar signs. If stripping leaves nothing, the
// parameter itself serves as the name.
void AssignResult(const TCall& call, const std::wstring& param, const std::wstring& value) {
  std::wstring name = StripVariableDollars(param);
  if (name.empty()) name = param;
  SetVariable(UpperCase(name), value, call.Phase());
}

// The text in what is the start of the message, as in "Reading Path failed on" followed by the
// host. The host is asked for at the time of the failure, so TakeHost must have run first.
void ReportUnless(const TCall& call, bool ok, const std::wstring& what) {
  if (!ok) Report(call, what + L" failed on " + IisHost());
}

void CmdGetSiteList(const TCall& call) {
  TakeHost();
  std::wstring names;
  // The names text starts out empty, and the variable is assigned whatever the listing leaves in
  // it.
  ListWebSites(names);
  AssignResult(call, call.Param(1), names);
}

void CmdGetSiteIndex(const TCall& call) {
  TakeHost();
  const int32_t index = FindWebSiteIndex(ExpandPathVariables(Localized(call, 1, 1)));
  // The index is handed to the script as decimal text exactly as the search returned it, with no
  // separate report for a site that was not found.
  AssignResult(call, call.Param(2), std::to_wstring(index));
}

// Parameters 1, 3, 4 and 5 of the property commands.
struct TPropertyTarget {
  bool SiteLevel = false;
  int32_t Site = 0;
  bool Extended = false;
  std::wstring Folder, Property;
};

// An empty result means the bad site index was already reported, so the property commands just
// return. The other members need no check here and are passed on as read.
std::optional<TPropertyTarget> PropertyTarget(const TCall& call) {
  TPropertyTarget target;
  target.SiteLevel = Truth(call, 1);
  std::wstring index, extended;
  // The split comes before the expansion, so a "|" inside a variable's value does not cut the
  // parameter. For "3|1" the index is "3" and the extended part is "1"; an empty second part
  // leaves Extended false.
  SplitAtSeparator(call.Param(3), L"|", index, extended);
  std::optional<int32_t> site = Integer(call, ExpandPathVariables(index), L"The site index");
  if (!site) return std::nullopt;
  target.Site = *site;
  target.Extended = !extended.empty() && TextToBool(ExpandPathVariables(extended));
  target.Folder = call.Path(4);
  target.Property = call.Path(5);
  return target;
}

void CmdGetProperty(const TCall& call) {
  TakeHost();
  TGuiRedirectionOff redirection;
  std::optional<TPropertyTarget> target = PropertyTarget(call);
  if (!target) return;
  std::wstring value;
  ReportUnless(call, GetWebSiteProperty(target->Site, target->SiteLevel, target->Folder, target->Property, value,
                                  target->Extended),
               L"Reading " + target->Property);
  // This runs after a failed read too, in which case LASTERROR tells the script that the value is
  // not a real answer. Only a bad site index returns earlier and leaves the variable as it was.
  AssignResult(call, call.Param(6), value);
}

// The target comes from the same parameters as in CmdGetProperty; here parameter 6 is the new
// value instead of the variable for the result.
void CmdSetProperty(const TCall& call) {
  TakeHost();
  TGuiRedirectionOff redirection;
  std::optional<TPropertyTarget> target = PropertyTarget(call);
  if (!target) return;
  ReportUnless(call, SetWebSiteProperty(target->Site, target->SiteLevel, target->Folder, target->Property, call.Path(6),
                                  target->Extended),
               L"Writing " + target->Property);
}

void CmdCreateSite(const TCall& call) {
  TakeHost();
  TWebSiteSettings settings;
  settings.Name = ExpandPathVariables(Localized(call, 1, 1));
  // Index and the two ports stay text and get no number check here, unlike the three values parsed
  // below.
  settings.Index = call.Path(2);
  settings.Address = call.Path(3);
  settings.HostHeader = call.Path(4);
  settings.Port = call.Path(5);
  settings.SecurePort = call.Path(6);
  // All three numbers are parsed before the test. If the time-out and the server size are both
  // wrong, the log gets two lines and LASTERROR ends up with the one about the server size. No
  // site is created unless all three are valid.
  const auto timeout = Integer(call, call.Path(7), L"The connection time-out");
  const auto maximum = Integer(call, call.Path(14), L"The maximum of connections");
  const auto size = Integer(call, call.Path(15), L"The server size");
  if (!timeout || !maximum || !size) return;
  settings.ConnectionTimeout = *timeout;
  settings.KeepAlive = Truth(call, 8);
  settings.Logging = Truth(call, 9);
  settings.EnableAsp = Truth(call, 10);
  settings.AllowExecutables = Truth(call, 11);
  settings.Unlimited = Truth(call, 12);
  settings.WrapperFlag = Truth(call, 13);
  settings.MaxConnections = *maximum;
  settings.ServerSize = *size;
  ReportUnless(call, CreateWebSite(settings), L"Creating the site " + settings.Name);
}

// "1", "2", "3" choose ASP.NET 1.1, 2.0 and 4; anything else none.
struct TAspNet {
  const wchar_t* Choice;
  // The code handed to the folder settings is not the script's choice: choice "3" has code 4. Code
  // 0 is left to mean that no version was chosen.
  int32_t Code;
  const wchar_t* Folder;
};
constexpr TAspNet kAspNetVersions[] = {
    {L"1", 1, kFrameworkV11},
    {L"2", 2, kFrameworkV20},
    {L"3", 4, kFrameworkV40},
};

// The text must match exactly, so an empty choice or one with a space gives null. The pointer
// leads into the constant table and stays valid; null means code 0 and no registration.
const TAspNet* AspNetVersion(const std::wstring& choice) {
  for (const TAspNet& version : kAspNetVersions)
    if (choice == version.Choice) return &version;
  return nullptr;
}

// Registers ASP.NET for the new folder where no wrapper does it.
void RegisterAspNet(const TCall& call, const TAspNet& version, const std::wstring& siteText,
                    const std::wstring& folderName) {
  // Site "1" with the folder "shop" gives "w3svc/1/Root/shop"; with an empty folder name the path
  // stops at "w3svc/1/Root".
  const std::wstring metabasePath = L"w3svc/" + siteText + L"/" + (folderName.empty() ? L"Root" : L"Root/" + folderName);
  const bool use64 = IsWow64(false) && GetBitnessMode() != kBitnessWin32;
  const std::wstring tool = FrameworkToolPath(WindowsFolder(), version.Folder, L"aspnet_regiis.exe", use64);
  // The path is quoted because a folder name can contain spaces. The last argument is the tool's
  // own folder, cut just after the last backslash.
  const long code = FrameworkTools().Run(tool, L"-s \"" + metabasePath + L"\"", tool.substr(0, tool.find_last_of(L'\\') + 1));
  // A failed registration is only reported; the virtual folder created before it stays.
  if (code != 0)
    Report(call, L"aspnet_regiis.exe -s " + metabasePath + L" ended with exit code " + std::to_wstring(code));
}

void CmdCreateVirtualFolder(const TCall& call) {
  TakeHost();
  TGuiRedirectionOff redirection;
  TVirtualFolderSettings settings;
  settings.Name = ExpandPathVariables(Localized(call, 1, 1));
  settings.Path = call.Path(2);
  settings.ScriptSource = Truth(call, 3);
  settings.Read = Truth(call, 4);
  settings.Write = Truth(call, 5);
  settings.Browse = Truth(call, 6);
  settings.LogVisits = Truth(call, 7);
  settings.Index = Truth(call, 8);
  std::wstring protection, execute, aspNet;
  // Two parameters carry a pair each: the protection with the application pool, and the execute
  // permission with the ASP.NET choice. The pool goes straight into the settings, while both first
  // halves still have to pass as numbers.
  SplitAtSeparator(call.Path(9), L"|", protection, settings.AppPool);
  SplitAtSeparator(call.Path(10), L"|", execute, aspNet);
  // Kept as text beside the parsed number, because RegisterAspNet builds its path from it.
  const std::wstring siteText = call.Path(18);
  const auto protectionNumber = Integer(call, protection, L"The application protection");
  const auto executeNumber = Integer(call, execute, L"The execute permission");
  const auto site = Integer(call, siteText, L"The site index");
  // The three numbers above were all tried first, so each bad one is in the log by now, and
  // nothing has been created yet.
  if (!protectionNumber || !executeNumber || !site) return;
  settings.Protection = *protectionNumber;
  settings.Execute = *executeNumber;
  const TAspNet* version = AspNetVersion(aspNet);
  settings.AspNetCode = version ? version->Code : 0;
  settings.DefaultDocEnabled = Truth(call, 11);
  settings.DefaultDocs = ExpandPathVariables(Localized(call, 12, 2));
  settings.Footer = ExpandPathVariables(Localized(call, 13, 3));
  settings.Anonymous = Truth(call, 14);
  settings.Integrated = Truth(call, 15);
  settings.Basic = Truth(call, 16);
  settings.MimeMaps = call.Path(17);
  settings.Site = *site;
  // Leaving here keeps aspnet_regiis.exe from being run for a folder that does not exist.
  if (!CreateVirtualDirectory(settings)) {
    ReportUnless(call, false, L"Creating the virtual folder " + settings.Name);
    return;
  }
  // With the wrapper available, AspNetCode in the settings is all that is passed on; the tool runs
  // only without it, and only for a known version.
  if (version && !IisWrapperAvailable()) RegisterAspNet(call, *version, siteText, settings.Name);
}

void CmdDeleteSite(const TCall& call) {
  TakeHost();
  const auto site = Integer(call, call.Path(1), L"The site index");
  if (site) ReportUnless(call, DeleteWebSite(*site), L"Deleting the site " + std::to_wstring(*site));
}

void CmdDeleteVirtualFolder(const TCall& call) {
  TakeHost();
  TGuiRedirectionOff redirection;
  const auto site = Integer(call, call.Path(1), L"The site index");
  if (!site) return;
  const std::wstring name = call.Path(2);
  ReportUnless(call, DeleteVirtualDirectory(*site, name), L"Deleting the virtual folder " + name);
}

void CmdControlSite(const TCall& call) {
  TakeHost();
  const auto site = Integer(call, call.Path(1), L"The site index");
  // Both numbers are parsed before the test, so a line with two bad values reports both. The
  // action is passed on without a range check here.
  const auto action = Integer(call, call.Param(2), L"The action");
  if (site && action)
    ReportUnless(call, ControlWebSite(*site, *action),
                 L"Action " + std::to_wstring(*action) + L" on the site " + std::to_wstring(*site));
}

void CmdAnonymousUser(const TCall& call) {
  TakeHost();
  const std::wstring name = call.Param(1);
  if (name.empty()) return;
  // An undefined variable is first created empty under its upper-cased name, so the guarded
  // assignment below finds it defined. One that exists keeps its value until then.
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", call.Phase());
  std::wstring user;
  ReportUnless(call, GetAnonymousWebUser(user), L"Reading the anonymous user");
  // The user text starts empty and is assigned after a failed read as well; LASTERROR tells the
  // two cases apart.
  SetVariableGuarded(name, user, call.Phase());
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Get IIS Site List", CmdGetSiteList, {Required(1)}},
    {L"Get IIS Site Index", CmdGetSiteIndex, {Required(2)}},
    {L"Get IIS Property", CmdGetProperty, {Required(1)}},
    {L"Set IIS Property", CmdSetProperty},
    {L"Create IIS Site", CmdCreateSite},
    {L"Create Virtual Folder", CmdCreateVirtualFolder},
    {L"Delete IIS Site", CmdDeleteSite},
    {L"Delete Virtual Folder", CmdDeleteVirtualFolder},
    {L"Control IIS Site", CmdControlSite},
    {L"IIS Anonymous User", CmdAnonymousUser, {Required(1)}},
};

// The table is constexpr and so is complete before this object is constructed from it at start-up.
const TCommandFamily kFamily(kCommands);

} // namespace
