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
#include "script/CommandParams.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "system/DotNet.h"
#include "system/IisAdministration.h"
#include "system/SetupLog.h"

namespace {

void Report(const std::wstring& failure) {
  AppendInstallLogLine(Interpreter().CurrentCommand + L": " + failure);
  SetVariable(L"LASTERROR", failure, CommandPhase());
}

// Every command aims at the host the script last named.
void TakeHost() { SetIisHost(GetVariable(L"IISHOST")); }

std::optional<int32_t> Integer(const std::wstring& text, const wchar_t* what) {
  std::optional<int64_t> value = ParseScriptInteger(text, 32);
  if (!value) Report(std::wstring(what) + L" '" + text + L"' is not a number");
  return value ? std::optional<int32_t>(static_cast<int32_t>(*value)) : std::nullopt;
}

std::wstring Localized(int n, int entry) {
  std::wstring text = CurrentParam(n);
  if (!Interpreter().CurrentLanguage.empty()) text = LocalizedParam(text, CurrentLineKey(), entry);
  return text;
}

bool Truth(int n) { return TextToBool(PathParam(n)); }

void AssignResult(const std::wstring& param, const std::wstring& value) {
  std::wstring name = StripVariableDollars(param);
  if (name.empty()) name = param;
  SetVariable(UpperCase(name), value, CommandPhase());
}

void ReportUnless(bool ok, const std::wstring& what) {
  if (!ok) Report(what + L" failed on " + IisHost());
}

void CmdGetSiteList(TInterpreter&) {
  TakeHost();
  std::wstring names;
  ListWebSites(names);
  AssignResult(CurrentParam(1), names);
}

void CmdGetSiteIndex(TInterpreter&) {
  TakeHost();
  const int32_t index = FindWebSiteIndex(ExpandPathVariables(Localized(1, 1)));
  AssignResult(CurrentParam(2), std::to_wstring(index));
}

// Parameters 1, 3, 4 and 5 of the property commands.
struct TPropertyTarget {
  bool SiteLevel = false;
  int32_t Site = 0;
  bool Extended = false;
  std::wstring Folder, Property;
};

std::optional<TPropertyTarget> PropertyTarget() {
  TPropertyTarget target;
  target.SiteLevel = Truth(1);
  std::wstring index, extended;
  SplitAtSeparator(CurrentParam(3), L"|", index, extended);
  std::optional<int32_t> site = Integer(ExpandPathVariables(index), L"The site index");
  if (!site) return std::nullopt;
  target.Site = *site;
  target.Extended = !extended.empty() && TextToBool(ExpandPathVariables(extended));
  target.Folder = PathParam(4);
  target.Property = PathParam(5);
  return target;
}

void CmdGetProperty(TInterpreter&) {
  TakeHost();
  TGuiRedirectionOff redirection;
  std::optional<TPropertyTarget> target = PropertyTarget();
  if (!target) return;
  std::wstring value;
  ReportUnless(GetWebSiteProperty(target->Site, target->SiteLevel, target->Folder, target->Property, value,
                                  target->Extended),
               L"Reading " + target->Property);
  AssignResult(CurrentParam(6), value);
}

void CmdSetProperty(TInterpreter&) {
  TakeHost();
  TGuiRedirectionOff redirection;
  std::optional<TPropertyTarget> target = PropertyTarget();
  if (!target) return;
  ReportUnless(SetWebSiteProperty(target->Site, target->SiteLevel, target->Folder, target->Property, PathParam(6),
                                  target->Extended),
               L"Writing " + target->Property);
}

void CmdCreateSite(TInterpreter&) {
  TakeHost();
  TWebSiteSettings settings;
  settings.Name = ExpandPathVariables(Localized(1, 1));
  settings.Index = PathParam(2);
  settings.Address = PathParam(3);
  settings.HostHeader = PathParam(4);
  settings.Port = PathParam(5);
  settings.SecurePort = PathParam(6);
  const auto timeout = Integer(PathParam(7), L"The connection time-out");
  const auto maximum = Integer(PathParam(14), L"The maximum of connections");
  const auto size = Integer(PathParam(15), L"The server size");
  if (!timeout || !maximum || !size) return;
  settings.ConnectionTimeout = *timeout;
  settings.KeepAlive = Truth(8);
  settings.Logging = Truth(9);
  settings.EnableAsp = Truth(10);
  settings.AllowExecutables = Truth(11);
  settings.Unlimited = Truth(12);
  settings.WrapperFlag = Truth(13);
  settings.MaxConnections = *maximum;
  settings.ServerSize = *size;
  ReportUnless(CreateWebSite(settings), L"Creating the site " + settings.Name);
}

// "1", "2", "3" choose ASP.NET 1.1, 2.0 and 4; anything else none.
struct TAspNet {
  const wchar_t* Choice;
  int32_t Code;
  const wchar_t* Folder;
};
constexpr TAspNet kAspNetVersions[] = {
    {L"1", 1, kFrameworkV11},
    {L"2", 2, kFrameworkV20},
    {L"3", 4, kFrameworkV40},
};

const TAspNet* AspNetVersion(const std::wstring& choice) {
  for (const TAspNet& version : kAspNetVersions)
    if (choice == version.Choice) return &version;
  return nullptr;
}

// Registers ASP.NET for the new folder where no wrapper does it.
void RegisterAspNet(const TAspNet& version, const std::wstring& siteText, const std::wstring& folderName) {
  const std::wstring metabasePath = L"w3svc/" + siteText + L"/" + (folderName.empty() ? L"Root" : L"Root/" + folderName);
  const bool use64 = IsWow64(false) && GetBitnessMode() != kBitnessWin32;
  const std::wstring tool = FrameworkToolPath(WindowsFolder(), version.Folder, L"aspnet_regiis.exe", use64);
  const long code = FrameworkTools().Run(tool, L"-s \"" + metabasePath + L"\"", tool.substr(0, tool.find_last_of(L'\\') + 1));
  if (code != 0) Report(L"aspnet_regiis.exe -s " + metabasePath + L" ended with exit code " + std::to_wstring(code));
}

void CmdCreateVirtualFolder(TInterpreter&) {
  TakeHost();
  TGuiRedirectionOff redirection;
  TVirtualFolderSettings settings;
  settings.Name = ExpandPathVariables(Localized(1, 1));
  settings.Path = PathParam(2);
  settings.ScriptSource = Truth(3);
  settings.Read = Truth(4);
  settings.Write = Truth(5);
  settings.Browse = Truth(6);
  settings.LogVisits = Truth(7);
  settings.Index = Truth(8);
  std::wstring protection, execute, aspNet;
  SplitAtSeparator(PathParam(9), L"|", protection, settings.AppPool);
  SplitAtSeparator(PathParam(10), L"|", execute, aspNet);
  const std::wstring siteText = PathParam(18);
  const auto protectionNumber = Integer(protection, L"The application protection");
  const auto executeNumber = Integer(execute, L"The execute permission");
  const auto site = Integer(siteText, L"The site index");
  if (!protectionNumber || !executeNumber || !site) return;
  settings.Protection = *protectionNumber;
  settings.Execute = *executeNumber;
  const TAspNet* version = AspNetVersion(aspNet);
  settings.AspNetCode = version ? version->Code : 0;
  settings.DefaultDocEnabled = Truth(11);
  settings.DefaultDocs = ExpandPathVariables(Localized(12, 2));
  settings.Footer = ExpandPathVariables(Localized(13, 3));
  settings.Anonymous = Truth(14);
  settings.Integrated = Truth(15);
  settings.Basic = Truth(16);
  settings.MimeMaps = PathParam(17);
  settings.Site = *site;
  if (!CreateVirtualDirectory(settings)) {
    ReportUnless(false, L"Creating the virtual folder " + settings.Name);
    return;
  }
  if (version && !IisWrapperAvailable()) RegisterAspNet(*version, siteText, settings.Name);
}

void CmdDeleteSite(TInterpreter&) {
  TakeHost();
  const auto site = Integer(PathParam(1), L"The site index");
  if (site) ReportUnless(DeleteWebSite(*site), L"Deleting the site " + std::to_wstring(*site));
}

void CmdDeleteVirtualFolder(TInterpreter&) {
  TakeHost();
  TGuiRedirectionOff redirection;
  const auto site = Integer(PathParam(1), L"The site index");
  if (!site) return;
  const std::wstring name = PathParam(2);
  ReportUnless(DeleteVirtualDirectory(*site, name), L"Deleting the virtual folder " + name);
}

void CmdControlSite(TInterpreter&) {
  TakeHost();
  const auto site = Integer(PathParam(1), L"The site index");
  const auto action = Integer(CurrentParam(2), L"The action");
  if (site && action)
    ReportUnless(ControlWebSite(*site, *action), L"Action " + std::to_wstring(*action) + L" on the site " + std::to_wstring(*site));
}

void CmdAnonymousUser(TInterpreter&) {
  TakeHost();
  const std::wstring name = CurrentParam(1);
  if (name.empty()) return;
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", CommandPhase());
  std::wstring user;
  ReportUnless(GetAnonymousWebUser(user), L"Reading the anonymous user");
  SetVariableGuarded(name, user, CommandPhase());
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

const TCommandFamily kFamily(kCommands);

} // namespace
