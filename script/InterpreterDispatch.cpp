#include "script/Interpreter.h"

#include <unordered_map>

// The dispatcher's table: every command name of the script language with its
// body, in dispatch order. Names are matched exactly and case-sensitively.
// "End", "Else" and "Else If" reach one body each that follows the If state.
// A name whose body belongs to a later build is recognised and reported as
// not available; a name that matches nothing does nothing.
namespace {

struct TCommandEntry {
  const wchar_t* Name;
  TCommandBody Body;
};

const TCommandEntry kCommandTable[] = {
    {L"Web Media Block", CmdNotAvailable},
    {L"Return from Include Script", CmdReturnFromInclude},
    {L"If", CmdConditional},
    {L"Else If", CmdConditional},
    {L"While", CmdConditional},
    {L"Until", CmdConditional},
    {L"Wend", CmdWend},
    {L"Repeat", CmdRepeat},
    {L"For Each", CmdForEach},
    {L"Next", CmdNext},
    {L"Break", CmdBreak},
    {L"Continue", CmdContinue},
    {L"Wizard Loop", CmdNotAvailable},
    {L"GoTo Label", CmdGoToLabel},
    {L"Label", CmdNothing},
    {L"End", CmdEnd},
    {L"Else", CmdElse},
    {L"Create Group", CmdNotAvailable},
    {L"Add to Group", CmdNotAvailable},
    {L"Remove From Group", CmdNotAvailable},
    {L"Create User", CmdNotAvailable},
    {L"Delete User", CmdNotAvailable},
    {L"Delete Group", CmdNotAvailable},
    {L"Create Media Center", CmdNotAvailable},
    {L"Delete Media Center", CmdNotAvailable},
    {L"Create Games Explorer", CmdNotAvailable},
    {L"Delete Games Explorer", CmdNotAvailable},
    {L"Create Share", CmdNotAvailable},
    {L"Set Access Control", CmdNotAvailable},
    {L"Delete Share", CmdNotAvailable},
    {L"Check Process", CmdNotAvailable},
    {L"Check Computer", CmdNotAvailable},
    {L"System Restore", CmdNotAvailable},
    {L"Terminate Process", CmdNotAvailable},
    {L"Check Service", CmdNotAvailable},
    {L"Delete Registry", CmdNotAvailable},
    {L"Is File Locked", CmdNotAvailable},
    {L"Is MSI Setup Installed", CmdNotAvailable},
    {L"Is Native Setup Installed", CmdNotAvailable},
    {L"Is Hotfix Installed", CmdNotAvailable},
    {L"Write Registry", CmdNotAvailable},
    {L"Create File Type", CmdNotAvailable},
    {L"Advertised File Type", CmdNotAvailable},
    {L"Terminate Program", CmdNotAvailable},
    {L"Create Folder", CmdNotAvailable},
    {L"Create Shortcut", CmdNotAvailable},
    {L"Advertised Shortcut", CmdNotAvailable},
    {L"Copy/Move Local Files", CmdNotAvailable},
    {L"Delete Files", CmdNotAvailable},
    {L"Edit INI File", CmdNotAvailable},
    {L"Edit XML File", CmdNotAvailable},
    {L"Set Environment", CmdNotAvailable},
    {L"Delete Scheduled Task", CmdNotAvailable},
    {L"Schedule Task", CmdNotAvailable},
    {L"Install Files", CmdNotAvailable},
    {L"Install Assembly", CmdNotAvailable},
    {L"Control Service", CmdNotAvailable},
    {L"Configure Service", CmdNotAvailable},
    {L"Accelerate Windows Installer", CmdNotAvailable},
    {L"Restart Applications", CmdNotAvailable},
    {L"Configure Service Failure", CmdNotAvailable},
    {L"Create ODBC DSN", CmdNotAvailable},
    {L"Install ODBC Driver", CmdNotAvailable},
    {L"Install Service", CmdNotAvailable},
    {L"Generate Native Images", CmdNotAvailable},
    {L"Run .NET Installer Class", CmdNotAvailable},
    {L"Register Assembly", CmdNotAvailable},
    {L"Set 64 Bit Mode", CmdNotAvailable},
    {L"Set Memory Pages", CmdNotAvailable},
    {L"Transform Instance", CmdNotAvailable},
    {L"Save Feature Selections", CmdNotAvailable},
    {L"Load Feature Selections", CmdNotAvailable},
    {L"Apply Changes", CmdNotAvailable},
    {L"Apply Patch", CmdNotAvailable},
    {L"Comment", CmdNothing},
    {L"Ignore", CmdNothing},
    {L"Get Environment", CmdNotAvailable},
    {L"Get String Length", CmdNotAvailable},
    {L"Get File Date", CmdNotAvailable},
    {L"Get File Time", CmdNotAvailable},
    {L"Get String Position", CmdNotAvailable},
    {L"Match Regular Expression", CmdNotAvailable},
    {L"Format String", CmdNotAvailable},
    {L"Get IIS Site List", CmdNotAvailable},
    {L"Get IIS Site Index", CmdNotAvailable},
    {L"Get File Version", CmdNotAvailable},
    {L"Get IIS Property", CmdNotAvailable},
    {L"Set IIS Property", CmdNotAvailable},
    {L"Get Temporary File", CmdNotAvailable},
    {L"Generate GUID", CmdNotAvailable},
    {L"Get Clipboard", CmdNotAvailable},
    {L"Get Memory Pages", CmdNotAvailable},
    {L"Generate System ID", CmdNotAvailable},
    {L"Use Download Engine", CmdNotAvailable},
    {L"Set Variable", CmdSetVariable},
    {L"Localization Variable", CmdLocalizationVariable},
    {L"Does File/Folder Exist", CmdNotAvailable},
    {L"Run Program As", CmdNotAvailable},
    {L"Extract 7Zip Archive", CmdNotAvailable},
    {L"Compress 7Zip Archive", CmdNotAvailable},
    {L"Delete 7Zip Archive", CmdNotAvailable},
    {L"Test 7Zip Archive", CmdNotAvailable},
    {L"List 7Zip Archive", CmdNotAvailable},
    {L"Run Light Mode Setup", CmdNotAvailable},
    {L"Run Program", CmdNotAvailable},
    {L"Prompt for Text", CmdNotAvailable},
    {L"Read from Binary File", CmdNotAvailable},
    {L"Write to Binary File", CmdNotAvailable},
    {L"Browse for Folder", CmdNotAvailable},
    {L"Browse for File", CmdNotAvailable},
    {L"Run Script", CmdNotAvailable},
    {L"Convert Path", CmdNotAvailable},
    {L"Convert Case", CmdNotAvailable},
    {L"Convert SID", CmdNotAvailable},
    {L"Replace String", CmdNotAvailable},
    {L"Check Disk Space", CmdNotAvailable},
    {L"Delete Files Recursive", CmdNotAvailable},
    {L"Remove Directory", CmdNotAvailable},
    {L"Find All Files", CmdNotAvailable},
    {L"Find All Users", CmdNotAvailable},
    {L"Find All Groups", CmdNotAvailable},
    {L"Find All Hotfixes", CmdNotAvailable},
    {L"Extract Path", CmdNotAvailable},
    {L"Get INI File Settings", CmdNotAvailable},
    {L"Get XML File Settings", CmdNotAvailable},
    {L"Evaluate XPath Query", CmdNotAvailable},
    {L"Create IIS Site", CmdNotAvailable},
    {L"Create Virtual Folder", CmdNotAvailable},
    {L"Delete IIS Site", CmdNotAvailable},
    {L"Delete Virtual Folder", CmdNotAvailable},
    {L"Control IIS Site", CmdNotAvailable},
    {L"Remote Run Program", CmdNotAvailable},
    {L"Find All Computers", CmdNotAvailable},
    {L"Find All Registry", CmdNotAvailable},
    {L"Read Registry", CmdNotAvailable},
    {L"Check Registry", CmdNotAvailable},
    {L"Get OS or SP Level", CmdNotAvailable},
    {L"Get System Settings", CmdNotAvailable},
    {L"Check File Version", CmdNotAvailable},
    {L"Parse String", CmdNotAvailable},
    {L"Read from Text File", CmdNotAvailable},
    {L"Write to Text File", CmdNotAvailable},
    {L"Mathematics", CmdNotAvailable},
    {L"Verify Code Signature", CmdNotAvailable},
    {L"Get Folder Location", CmdNotAvailable},
    {L"Get Component Space", CmdNotAvailable},
    {L"Get Component State", CmdNotAvailable},
    {L"IIS Anonymous User", CmdNotAvailable},
    {L"Set Component State", CmdNotAvailable},
    {L"Set Component Space", CmdNotAvailable},
    {L"Set Component Choice", CmdNotAvailable},
    {L"Set Component Visibility", CmdNotAvailable},
    {L"Delete Component", CmdNotAvailable},
    {L"Define Component", CmdNotAvailable},
    {L"Evaluate Expression", CmdEvaluateExpression},
    {L"Register Library", CmdNotAvailable},
    {L"System Tray", CmdNotAvailable},
    {L"Get File Size", CmdNotAvailable},
    {L"Set File Attributes", CmdNotAvailable},
    {L"Set File Compression", CmdNotAvailable},
    {L"Play Sound", CmdNotAvailable},
    {L"Rename File/Folder", CmdNotAvailable},
    {L"Sleep", CmdNotAvailable},
    {L"MessageBox", CmdNotAvailable},
    {L"Task Dialog", CmdNotAvailable},
    {L"MessageBalloon", CmdNotAvailable},
    {L"Terminate Install", CmdTerminateInstall},
    {L"Refresh Shell", CmdNotAvailable},
    {L"Remove Assemblies", CmdNotAvailable},
    {L"Terminate with Exit Code", CmdTerminateWithExitCode},
    {L"Set Clipboard", CmdNotAvailable},
    {L"Reboot Computer", CmdNotAvailable},
    {L"Reboot and Resume", CmdNotAvailable},
    {L"Reboot and Login", CmdNotAvailable},
    {L"Display Dialog", CmdNotAvailable},
    {L"Hide Dialog", CmdNotAvailable},
};

struct TCommandIndex {
  std::unordered_map<std::wstring, TCommandBody> Bodies;
  std::vector<std::wstring> Names;
  TCommandIndex() {
    for (const auto& entry : kCommandTable) {
      Bodies.emplace(entry.Name, entry.Body);
      Names.emplace_back(entry.Name);
    }
  }
};

const TCommandIndex& Index() {
  static const TCommandIndex index;
  return index;
}

} // namespace

TCommandBody FindCommandBody(const std::wstring& name) {
  const auto& bodies = Index().Bodies;
  auto it = bodies.find(name);
  return it == bodies.end() ? nullptr : it->second;
}

const std::vector<std::wstring>& KnownCommandNames() { return Index().Names; }

bool IsCommandAvailable(const std::wstring& name) {
  TCommandBody body = FindCommandBody(name);
  return body && body != CmdNotAvailable;
}

void CmdNotAvailable(TInterpreter& state) { throw ECommandNotAvailable(state.CurrentCommand); }

void CmdNothing(TInterpreter&) {}
