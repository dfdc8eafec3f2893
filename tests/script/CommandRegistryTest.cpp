/*
 * Holds the table of command descriptors against a hand-written list of the language's names and
 * against the enumerations of check rules and block roles. AllCommands joins the descriptors of
 * the command families, and FindCommand looks one up by name. The tests only read this table and
 * do not depend on each other's order. A new command needs both a descriptor and an entry in the
 * list, or the first test fails.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "script/CommandRegistry.h"

namespace {

// The script language's command names as the authoring side writes them.
// A misspelt name in a family table would make that command's lines do
// nothing at all, so the families are held against this list.
const wchar_t* const kLanguageCommands[] = {
    L"Web Media Block", L"Return from Include Script", L"If", L"Else If", L"While", L"Until", L"Wend", L"Repeat",
    L"For Each", L"Next", L"Break", L"Continue", L"Wizard Loop", L"GoTo Label", L"Label", L"End", L"Else",
    L"Create Group", L"Add to Group", L"Remove From Group", L"Create User", L"Delete User", L"Delete Group",
    L"Create Media Center", L"Delete Media Center", L"Create Games Explorer", L"Delete Games Explorer",
    L"Create Share", L"Set Access Control", L"Delete Share", L"Check Process", L"Check Computer", L"System Restore",
    L"Terminate Process", L"Check Service", L"Delete Registry", L"Is File Locked", L"Is MSI Setup Installed",
    L"Is Native Setup Installed", L"Is Hotfix Installed", L"Write Registry", L"Create File Type",
    L"Advertised File Type", L"Terminate Program", L"Create Folder", L"Create Shortcut", L"Advertised Shortcut",
    L"Copy/Move Local Files", L"Delete Files", L"Edit INI File", L"Edit XML File", L"Set Environment",
    L"Delete Scheduled Task", L"Schedule Task", L"Install Files", L"Install Assembly", L"Control Service",
    L"Configure Service", L"Accelerate Windows Installer", L"Restart Applications", L"Configure Service Failure",
    L"Create ODBC DSN", L"Install ODBC Driver", L"Install Service", L"Generate Native Images",
    L"Run .NET Installer Class", L"Register Assembly", L"Set 64 Bit Mode", L"Set Memory Pages",
    L"Transform Instance", L"Save Feature Selections", L"Load Feature Selections", L"Apply Changes", L"Apply Patch",
    L"Comment", L"Ignore", L"Get Environment", L"Get String Length", L"Get File Date", L"Get File Time",
    L"Get String Position", L"Match Regular Expression", L"Format String", L"Get IIS Site List",
    L"Get IIS Site Index", L"Get File Version", L"Get IIS Property", L"Set IIS Property", L"Get Temporary File",
    L"Generate GUID", L"Get Clipboard", L"Get Memory Pages", L"Generate System ID", L"Use Download Engine",
    L"Set Variable", L"Localization Variable", L"Does File/Folder Exist", L"Run Program As", L"Extract 7Zip Archive",
    L"Compress 7Zip Archive", L"Delete 7Zip Archive", L"Test 7Zip Archive", L"List 7Zip Archive",
    L"Run Light Mode Setup", L"Run Program", L"Prompt for Text", L"Read from Binary File", L"Write to Binary File",
    L"Browse for Folder", L"Browse for File", L"Run Script", L"Convert Path", L"Convert Case", L"Convert SID",
    L"Replace String", L"Check Disk Space", L"Delete Files Recursive", L"Remove Directory", L"Find All Files",
    L"Find All Users", L"Find All Groups", L"Find All Hotfixes", L"Extract Path", L"Get INI File Settings",
    L"Get XML File Settings", L"Evaluate XPath Query", L"Create IIS Site", L"Create Virtual Folder",
    L"Delete IIS Site", L"Delete Virtual Folder", L"Control IIS Site", L"Remote Run Program", L"Find All Computers",
    L"Find All Registry", L"Read Registry", L"Check Registry", L"Get OS or SP Level", L"Get System Settings",
    L"Check File Version", L"Parse String", L"Read from Text File", L"Write to Text File", L"Mathematics",
    L"Verify Code Signature", L"Get Folder Location", L"Get Component Space", L"Get Component State",
    L"IIS Anonymous User", L"Set Component State", L"Set Component Space", L"Set Component Choice",
    L"Set Component Visibility", L"Delete Component", L"Define Component", L"Evaluate Expression",
    L"Register Library", L"System Tray", L"Get File Size", L"Set File Attributes", L"Set File Compression",
    L"Play Sound", L"Rename File/Folder", L"Sleep", L"MessageBox", L"Task Dialog", L"MessageBalloon",
    L"Terminate Install", L"Refresh Shell", L"Remove Assemblies", L"Terminate with Exit Code", L"Set Clipboard",
    L"Reboot Computer", L"Reboot and Resume", L"Reboot and Login", L"Display Dialog", L"Hide Dialog",
    L"Halt Compilation",
};

// Makes names readable in failure messages, which go to a narrow stream. The view is copied into a
// string because the conversion is called with one.
std::string Utf8(std::wstring_view text) { return WideToUtf8(std::wstring(text)); }

} // namespace

TEST(CommandRegistry, EveryNameIsDescribedOnceOverAllFamilies) {
  // The keys are views of the descriptors' names and not copies, so the descriptors have to stay
  // alive as long as the map.
  std::map<std::wstring_view, int> seen;
  // A name not seen before starts at zero, so one descriptor gives 1 and a second one of the same
  // name gives 2, which the next line reports.
  for (const TCommandDescriptor* command : AllCommands()) ++seen[command->Name];
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << Utf8(name) << " is described by several families";

  // As a set, the list may be in whatever order, and a name written twice in it does no harm.
  std::set<std::wstring_view> language(std::begin(kLanguageCommands), std::end(kLanguageCommands));
  // The two loops compare in both directions. A descriptor misspelt as "Slep" is reported twice:
  // here "Sleep" has no descriptor, and below "Slep" is no command of the language.
  for (std::wstring_view name : language)
    EXPECT_TRUE(seen.count(name)) << Utf8(name) << " has no descriptor";
  for (const auto& [name, count] : seen)
    EXPECT_TRUE(language.count(name)) << Utf8(name) << " is no command of the script language";
}

TEST(CommandRegistry, LooksUpEveryDescriptorByItsExactName) {
  for (const TCommandDescriptor* command : AllCommands()) {
    std::wstring name(command->Name);
    // Compares addresses: the lookup has to return the very descriptor that the table lists, not
    // another one of the same name.
    EXPECT_EQ(FindCommand(name), command) << Utf8(name);
    // The lookup is case-sensitive: "If" is found and "IF" is not. This check also needs a small
    // letter in each name, since a name all in capitals would equal its upper-case form and be
    // found.
    EXPECT_EQ(FindCommand(UpperCase(name)), nullptr) << Utf8(name);
    // Blanks are not trimmed by the lookup, so a caller has to pass the name without them.
    EXPECT_EQ(FindCommand(name + L" "), nullptr) << Utf8(name);
  }
  // An empty name has to give null as well, and not some first or default descriptor.
  EXPECT_EQ(FindCommand(L""), nullptr);
}

// A rule or block role that no descriptor names is check code that never
// runs: its command lost its descriptor or names the wrong rule.
TEST(CommandRegistry, EveryCheckRuleAndBlockRoleBelongsToACommand) {
  std::set<TCheckRule> rules;
  std::set<TBlockRole> roles;
  for (const TCommandDescriptor* command : AllCommands()) {
    // Each descriptor carries one rule and one role, and several may share the same; the sets keep
    // just the distinct values.
    rules.insert(command->Check);
    roles.insert(command->Block);
  }
  // Walks the values from 0 up to, but not including, kCount. This relies on the enumerators being
  // numbered without gaps and on kCount coming last; a rule added before it is then checked with
  // no change here.
  for (int rule = 0; rule < int(TCheckRule::kCount); ++rule)
    EXPECT_TRUE(rules.count(TCheckRule(rule))) << "check rule " << rule << " belongs to no command";
  // The same holds for the roles: each value below kCount has to occur in at least one descriptor,
  // whatever it stands for.
  for (int role = 0; role < int(TBlockRole::kCount); ++role)
    EXPECT_TRUE(roles.count(TBlockRole(role))) << "block role " << role << " belongs to no command";
}
