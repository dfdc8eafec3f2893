#pragma once
// The work of the IIS administration wrappers (iisadmwrap.dll and
// iisadmwrapex.dll) over the IIS 7+ configuration system. The exports only
// open the writable administration object and call these; tests hand in a
// recording configuration instead (Wine has no IIS).
#include <windows.h>

#include "companions/LiteText.h"
#include "companions/iisadmin/AppHostConfig.h"

namespace iiswrap {

using lite::TText;

// "Create IIS Site": the engine's fifteen values, in its order.
struct TSiteArguments {
  const wchar_t *Name, *Index, *Address, *HostHeader, *Port, *SecurePort;
  int ConnectionTimeout;
  bool KeepAlive, Logging, EnableAsp, AllowExecutables, Unlimited;
  bool AutoStart; // the value the engine passes on to the wrapper only
  int MaxConnections, ServerSize;
};

// "Create Virtual Folder": the engine's twenty values, in its order.
struct TFolderArguments {
  const wchar_t* Name;
  int Site;
  const wchar_t* Path;
  bool ScriptSource, Read, Write, Browse, LogVisits, Index;
  int Protection, Execute;
  bool DefaultDocEnabled;
  const wchar_t *DefaultDocs, *Footer;
  bool Anonymous, Integrated, Basic;
  const wchar_t *MimeMaps, *AppPool;
  int AspNetCode; // 1, 2, 4: ASP.NET 1.1, 2.0, 4.0; 0: none
};

// Site states in the numbers the metabase uses, so that a script reads the
// same on either back end.
enum TSiteState : int { kStarting = 1, kStarted = 2, kStopping = 3, kStopped = 4 };
enum TSiteAction : int { kStart = 0, kStop = 1, kPause = 2, kContinue = 3 };

class TIisWrapper {
public:
  // MANAGER may be null (no IIS): every operation then fails.
  explicit TIisWrapper(iisconfig::IAppHostWritableAdminManager* manager) : manager_(manager) {}

  // Site names joined by "$NEWLINE$", in the configuration's order.
  bool SiteList(TText& names);
  // The id of the site named NAME; 0 when there is none.
  bool SiteIndex(const wchar_t* name, int& index);
  // The smallest site id from 1 up that no site uses.
  bool FreeSiteIndex(int& index);
  bool SiteState(int site, int& state);
  bool ControlSite(int site, int action);
  bool DeleteSite(int site);
  bool CreateSite(const TSiteArguments& arguments);
  bool CreateFolder(const TFolderArguments& arguments);
  bool DeleteFolder(int site, const wchar_t* name);
  // The account anonymous requests run as, for new sites.
  bool AnonymousUser(TText& user);
  // NATIVE: NAME is "section@attribute" of the configuration system, read or
  // written at the site's (or folder's) location; otherwise NAME is one of
  // the metabase's property names that have a counterpart here.
  bool GetProperty(int site, const wchar_t* folder, const wchar_t* name, TText& value, bool native);
  bool SetProperty(int site, const wchar_t* folder, const wchar_t* name, const wchar_t* value, bool native);

private:
  iisconfig::IAppHostWritableAdminManager* manager_;
};

} // namespace iiswrap
