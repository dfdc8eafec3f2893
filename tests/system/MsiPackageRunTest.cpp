/*
 * Checks how an MSI package is run, in two layers. The first tests feed tables of inputs to the
 * functions that parse progress, build the command line and the properties file, and map messages
 * and result codes. The later tests call RunMsiPackage with a fake installer bound in place of the
 * real one; it returns the codes a test lists, records the calls and can send messages back while
 * a call is running. The bound installer, the run context and the engine variables are shared by
 * the whole process, so the fixture and the tests put them back afterwards.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/RunContext.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "system/MsiApi.h"
#include "system/MsiPackageRun.h"
#include "fakes/MsiInstallerFake.h"
#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"

namespace {

TEST(MsiProgressParse, FieldsInTheOrderRead) {
  struct Case {
    const char* name;
    const wchar_t* text;
    // The digit before a colon must be 1 to 4 but does not choose the slot: "3: 7 1: 8 " gives 7
    // and 8 in the first two. Where the parse stops, the fields read so far stay and the rest are
    // 0. In "1: 2 2: 50  3: 9 " the second blank stands where a digit is due, so the 9 is never
    // read.
    std::array<int64_t, 4> fields;
  } cases[] = {
      {"a reset record", L"1: 0 2: 1000 3: 0 4: 1 ", {0, 1000, 0, 1}},
      {"fields numbered by their order, not their digit", L"3: 7 1: 8 ", {7, 8, 0, 0}},
      {"two blanks end the parse", L"1: 2 2: 50  3: 9 ", {2, 50, 0, 0}},
      {"no sign is accepted", L"1: 2 2: -5 ", {2, 0, 0, 0}},
      {"a digit outside 1 to 4 ends the parse", L"5: 1 ", {0, 0, 0, 0}},
      {"at most four fields", L"1: 1 2: 2 3: 3 4: 4 1: 9 ", {1, 2, 3, 4}},
      {"the number may end the text", L"1: 2 2: 75", {2, 75, 0, 0}},
      {"empty", L"", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMsiProgressFields(c.text), c.fields);
  }
}

// The first field of a record tells its kind: 0 resets, 1 sets the step for action data, 2 reports
// progress, 3 adds to the total. In the action data case the step of 10 is switched on by a third
// field of 1, so a.txt moves the position from 0 to 10; a third field of 0 switches it off, and
// b.txt leaves it at 10.
TEST(MsiProgress, RecordsMoveThePosition) {
  struct Step {
    enum { kRecord, kActionStart, kActionData } kind;
    const wchar_t* text;
    // The state expected after this very step, not only at the end. A backward reset also starts
    // at 0, so a report of 20 leads to -20.
    int64_t position, total;
    // Carries over from step to step: a record does not touch the text, so "File: a.txt" is
    // expected again after the record that follows it.
    const wchar_t* actionText;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"reset then report",
       {{Step::kRecord, L"1: 0 2: 1000 3: 0 4: 1 ", 0, 1000, L""}, {Step::kRecord, L"1: 2 2: 50 ", 50, 1000, L""}}},
      {"a backward reset counts down",
       {{Step::kRecord, L"1: 0 2: 300 3: 1 ", 0, 300, L""}, {Step::kRecord, L"1: 2 2: 20 ", -20, 300, L""}}},
      {"a signed total reads as no total", {{Step::kRecord, L"1: 0 2: -400 3: 0 ", 0, 0, L""}}},
      {"additions grow the total",
       {{Step::kRecord, L"1: 0 2: 100 3: 0 ", 0, 100, L""}, {Step::kRecord, L"1: 3 2: 25 ", 0, 125, L""}}},
      {"action data adds the step when asked",
       {{Step::kRecord, L"1: 0 2: 100 3: 0 ", 0, 100, L""},
        {Step::kRecord, L"1: 1 2: 10 3: 1 ", 0, 100, L""},
        {Step::kActionData, L"File: a.txt", 10, 100, L"File: a.txt"},
        {Step::kRecord, L"1: 1 2: 10 3: 0 ", 10, 100, L"File: a.txt"},
        {Step::kActionData, L"File: b.txt", 10, 100, L"File: b.txt"}}},
      {"an action start keeps the text after its first period",
       {{Step::kActionStart, L"Action 12:00:00: InstallFiles. Copying new files", 0, 0, L"Copying new files"}}},
      {"an empty record changes nothing", {{Step::kRecord, L"", 0, 0, L""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One object lives through all steps of a case, since a report only has a meaning after the
    // reset before it.
    TMsiProgress progress;
    for (const auto& s : c.steps) {
      if (s.kind == Step::kRecord) progress.ApplyRecord(s.text);
      if (s.kind == Step::kActionStart) progress.ActionStart(s.text);
      if (s.kind == Step::kActionData) progress.ActionData(s.text);
      EXPECT_EQ(progress.Position, s.position) << testing::PrintToString(std::wstring(s.text));
      EXPECT_EQ(progress.Total, s.total);
      EXPECT_EQ(progress.ActionText, s.actionText);
    }
  }
}

TEST(MsiCommandLine, PiecesInTheirOrder) {
  // Each row works on its own copy of these inputs and changes just the fields it is about, so
  // what differs in the expected line comes from those fields.
  TMsiCommandLineInputs base;
  base.DataDir = L"C:\\Setups\\App\\data\\";
  base.MsiDir = L"C:\\Temp\\sup\\";
  base.MediaDir = L"\\Setups\\App\\";
  base.InstallLocation = L"C:\\Program Files\\App\\";
  // Each piece ends with a blank, so the pieces can be joined in a row. SOURCELIST is the data
  // folder and the package folder with a semicolon between them. REBOOT=R keeps Windows Installer
  // from restarting the machine by itself.
  const std::wstring sources =
      L"SRCDIR=C:\\Setups\\App\\data\\ SOURCELIST=C:\\Setups\\App\\data\\;C:\\Temp\\sup\\ MEDIAPACKAGEPATH=\\Setups\\App\\ "
      L"REBOOT=R ";
  // The location is quoted in every install row, blanks or not. The backslash before the closing
  // quote is the end of the path; it does not escape the quote for Windows Installer.
  const std::wstring arp =
      L"ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION=\"C:\\Program Files\\App\\\" ";
  struct Case {
    const char* name;
    std::function<void(TMsiCommandLineInputs&)> change;
    // Compared as a whole, so order and blanks count. A quote inside a quoted value is doubled:
    // the typed folder C:\x" REMOVE=ALL "y becomes "C:\x"" REMOVE=ALL ""y" and stays a single
    // value of ARPINSTALLLOCATION.
    std::wstring expected;
  } cases[] = {
      {"first install for all users", [](auto& in) { in.AllUsers = true; },
       L"ADDLOCAL=ALL ALLUSERS=1 " + arp + sources},
      {"first install for this user", [](auto&) {}, L"ADDLOCAL=ALL ALLUSERS=\"\" " + arp + sources},
      {"repair of an installed product", [](auto& in) { in.ProductInstalled = true; },
       L"REINSTALL=ALL REINSTALLMODE=vomus ALLUSERS=\"\" " + arp + sources},
      {"an installed product that was only advertised",
       [](auto& in) {
         in.ProductInstalled = true;
         // Being advertised before outweighs being installed. REINSTALL only reaches features that
         // are already installed, and an advertised product may have none, so the run has to use
         // ADDLOCAL and empty ADVERTISE.
         in.AdvertisedBefore = true;
       },
       L"ADDLOCAL=ALL ADVERTISE=\"\" ALLUSERS=\"\" " + arp + sources},
      {"advertising", [](auto& in) { in.Advertise = true; }, L"ADVERTISE=ALL ALLUSERS=\"\" " + arp + sources},
      {"rollback and Restart Manager off",
       [](auto& in) {
         in.DisableRollback = true;
         in.DisableRestartManager = true;
       },
       L"ADDLOCAL=ALL ALLUSERS=\"\" DISABLEROLLBACK=1 MSIRESTARTMANAGERCONTROL=Disable " + arp + sources},
      {"removal", [](auto& in) { in.Kind = TMsiRunKind::kRemove; }, L"REMOVE=ALL ALLUSERS=\"\" " + sources},
      {"a blank in the package folder quotes only the source list",
       [](auto& in) {
         in.Kind = TMsiRunKind::kRemove;
         // Only SOURCELIST contains the package folder, so it alone needs the quotes; SRCDIR and
         // MEDIAPACKAGEPATH stay bare. A removal also leaves out the ARP properties.
         in.MsiDirQuoted = true;
       },
       L"REMOVE=ALL ALLUSERS=\"\" SRCDIR=C:\\Setups\\App\\data\\ SOURCELIST=\"C:\\Setups\\App\\data\\;C:\\Temp\\sup\\\" "
       L"MEDIAPACKAGEPATH=\\Setups\\App\\ REBOOT=R "},
      {"quoted sources",
       [](auto& in) {
         in.Kind = TMsiRunKind::kRemove;
         // This flag stands for the data and media folders, which occur in all three source
         // properties, so all three are quoted.
         in.SourcesQuoted = true;
       },
       L"REMOVE=ALL ALLUSERS=\"\" SRCDIR=\"C:\\Setups\\App\\data\\\" SOURCELIST=\"C:\\Setups\\App\\data\\;C:\\Temp\\sup\\\" "
       L"MEDIAPACKAGEPATH=\"\\Setups\\App\\\" REBOOT=R "},
      {"a typed folder cannot add properties",
       [](auto& in) { in.InstallLocation = L"C:\\x\" REMOVE=ALL \"y"; },
       L"ADDLOCAL=ALL ALLUSERS=\"\" ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 "
       L"ARPINSTALLLOCATION=\"C:\\x\"\" REMOVE=ALL \"\"y\" " + sources},
      {"patch",
       [](auto& in) {
         in.Kind = TMsiRunKind::kPatch;
         // A patch takes its source from the setup's own folder, given as both SRCDIR and
         // SRCDIREX, and has no ARP properties, source list or REBOOT.
         in.SetupSourceDir = L"C:\\Src\\";
       },
       L"ADDLOCAL=ALL ALLUSERS=\"\" SRCDIR=C:\\Src\\ SRCDIREX=C:\\Src\\ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMsiCommandLineInputs in = base;
    c.change(in);
    EXPECT_EQ(BuildMsiCommandLine(in), c.expected);
  }
}

TEST(MsiMessages, BoxesAndSilentAnswers) {
  struct Case {
    const char* name;
    UINT type;
    bool box;
    // The title and the silent answer are checked only in rows with a box, the result only in rows
    // without one; the other numbers in a row are fillers. The taskbar mode is also checked for
    // box rows only.
    int title, silent, result;
    TMsiTaskbarMode taskbar;
  } cases[] = {
      {"fatal exit", INSTALLMESSAGE_FATALEXIT, true, emFatalError, 0, 0, TMsiTaskbarMode::kError},
      {"error", INSTALLMESSAGE_ERROR | MB_OKCANCEL, true, emError, 1, 0, TMsiTaskbarMode::kNormal},
      {"warning", INSTALLMESSAGE_WARNING, true, emWarning, 1, 0, TMsiTaskbarMode::kPaused},
      {"user question: the text alone", INSTALLMESSAGE_USER, true, 0, 1, 0, TMsiTaskbarMode::kPaused},
      {"files in use", INSTALLMESSAGE_FILESINUSE, true, emFilesInUse, 1, 0, TMsiTaskbarMode::kPaused},
      {"out of disk space", INSTALLMESSAGE_OUTOFDISKSPACE, true, emOutOfDiskSpace, 1, 0, TMsiTaskbarMode::kError},
      {"Restart Manager", INSTALLMESSAGE_RMFILESINUSE, true, emFilesInUse, 1, 0, TMsiTaskbarMode::kPaused},
      {"resolve source is left to the installer", INSTALLMESSAGE_RESOLVESOURCE, false, 0, 1, 0,
       TMsiTaskbarMode::kNormal},
      {"info", INSTALLMESSAGE_INFO, false, 0, 1, 1, TMsiTaskbarMode::kNormal},
      {"progress", INSTALLMESSAGE_PROGRESS, false, 0, 1, 1, TMsiTaskbarMode::kNormal},
      {"an unknown kind", 0x30000000, false, 0, 1, 0, TMsiTaskbarMode::kNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The type carries the message kind in its high bits and the button style in its low ones, as
    // in INSTALLMESSAGE_ERROR | MB_OKCANCEL, so the rule must be found by the kind alone. A result
    // of 0 tells Windows Installer that the handler left the message to it.
    TMsiMessageRule rule = MsiMessageRule(c.type);
    EXPECT_EQ(rule.ShowsBox, c.box);
    if (c.box) {
      EXPECT_EQ(rule.TitleMessage, c.title);
      EXPECT_EQ(rule.SilentResult, c.silent);
      EXPECT_EQ(rule.Taskbar, c.taskbar);
    } else {
      EXPECT_EQ(rule.Result, c.result);
    }
  }
  // The buttons do not match the answers the installer expects: Yes becomes 1 (IDOK), No becomes 5
  // (IDIGNORE), and Cancel stays 2.
  EXPECT_EQ(RestartManagerAnswer(IDYES), 1);
  EXPECT_EQ(RestartManagerAnswer(IDNO), 5);
  EXPECT_EQ(RestartManagerAnswer(IDCANCEL), 2);
}

TEST(MsiRunResult, FlagsToResult) {
  struct Case {
    const char* name;
    // A cancel only decides the result when the package was skipped or the run failed. If the
    // installer finished in spite of it, the product is there and the restart flag still has to
    // reach the caller.
    bool cancelled, skipped, failed, reboot;
    int expected;
  } cases[] = {
      {"success", false, false, false, false, kMsiRunSucceeded},
      {"restart needed", false, false, false, true, kMsiRunRebootNeeded},
      {"failure", false, false, true, false, kMsiRunFailed},
      {"cancelled and failed", true, false, true, false, kMsiRunCancelled},
      {"cancelled before the package ran", true, true, false, false, kMsiRunCancelled},
      {"cancelled but the installer finished", true, false, false, true, kMsiRunRebootNeeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MsiRunResult(c.cancelled, c.skipped, c.failed, c.reboot), c.expected);
  }
}

TEST(MsiSessionRemoval, PropertiesTakeTheirValuesVerbatim) {
  TMsiCommandLineInputs in;
  in.Kind = TMsiRunKind::kRemove;
  in.DataDir = L"C:\\SETUPS~1\\data\\";
  in.MsiDir = L"C:\\Temp\\sup dir\\";
  in.MediaDir = L"\\SETUPS~1\\";
  // Both quoting flags are on, yet the expected values carry no quotes. Session properties are set
  // one by one and no command line is parsed, so a quote would become part of the path.
  in.SourcesQuoted = true;
  in.MsiDirQuoted = true;
  using TList = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* name;
    bool allUsers;
    TList expected;
  } cases[] = {
      {"for this user",
       false,
       {{L"ALLUSERS", L""},
        {L"REMOVE", L"ALL"},
        {L"SRCDIR", in.DataDir},
        {L"SOURCELIST", in.DataDir + L";" + in.MsiDir},
        {L"MEDIAPACKAGEPATH", in.MediaDir},
        {L"REBOOT", L"R"}}},
      {"for all users",
       true,
       {{L"ALLUSERS", L"1"},
        {L"REMOVE", L"ALL"},
        {L"SRCDIR", in.DataDir},
        {L"SOURCELIST", in.DataDir + L";" + in.MsiDir},
        {L"MEDIAPACKAGEPATH", in.MediaDir},
        {L"REBOOT", L"R"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in.AllUsers = c.allUsers;
    // The order is part of the contract: the session test further down looks for ALLUSERS and
    // REMOVE at the first two places.
    EXPECT_EQ(MsiSessionRemovalProperties(in), c.expected);
  }
}

TEST(MsiPinMoment, AfterTheInstallerCall) {
  struct Case {
    const char* name;
    TMsiRunKind kind;
    UINT code;
    // Tells whether the shortcuts need another pass after the call. The moment means something
    // only when this is true, so it is not compared otherwise.
    bool step;
    TMsiPinMoment moment;
  } cases[] = {
      {"installed: the new pins", TMsiRunKind::kInstall, ERROR_SUCCESS, true, TMsiPinMoment::kAfterSuccess},
      {"installed, restart pending", TMsiRunKind::kInstall, ERROR_SUCCESS_REBOOT_REQUIRED, true,
       TMsiPinMoment::kAfterSuccess},
      {"patched, restart started", TMsiRunKind::kPatch, ERROR_SUCCESS_REBOOT_INITIATED, true,
       TMsiPinMoment::kAfterSuccess},
      {"a failed install pins nothing", TMsiRunKind::kInstall, ERROR_INSTALL_FAILURE, false, {}},
      {"a cancelled install pins nothing", TMsiRunKind::kInstall, ERROR_INSTALL_USEREXIT, false, {}},
      {"removed: the pins stay gone", TMsiRunKind::kRemove, ERROR_SUCCESS, false, {}},
      {"a removal that asks for a restart is done", TMsiRunKind::kRemove, ERROR_SUCCESS_REBOOT_REQUIRED, false, {}},
      {"a failed removal: the product stays, so do its pins", TMsiRunKind::kRemove, ERROR_INSTALL_FAILURE, true,
       TMsiPinMoment::kAfterFailedRemoval},
      {"a cancelled removal too", TMsiRunKind::kRemove, ERROR_INSTALL_USEREXIT, true,
       TMsiPinMoment::kAfterFailedRemoval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a moment that no row expects, so a function that returns true without setting it
    // is noticed. The restart codes 3010 and 1641 count as success, for installs and removals
    // alike.
    TMsiPinMoment moment = TMsiPinMoment::kBeforeCall;
    EXPECT_EQ(MsiPinMomentAfter(c.kind, c.code, moment), c.step);
    if (c.step) { EXPECT_EQ(moment, c.moment); }
  }
}

TEST(MsiProperties, StandardNamesStayOut) {
  // Names are compared without regard to case. TargetDir is not on the list, and the next test
  // relies on that: it expects TargetDir in the properties file but not AllUsers.
  EXPECT_TRUE(IsStandardMsiProperty(L"AllUsers"));
  EXPECT_TRUE(IsStandardMsiProperty(L"msilogging"));
  EXPECT_FALSE(IsStandardMsiProperty(L"TargetDir"));
  EXPECT_FALSE(IsStandardMsiProperty(L"MYVALUE"));
}

TEST(MsiProperties, FileRecords) {
  TMsiPropertiesInputs in;
  in.DataDir = L"C:\\S\\data\\";
  in.MediaDir = L"\\S\\";
  // A flat list in which names and values alternate, so its length must be even. Variables below
  // has the same form.
  in.OperationRecords = {L"P1_1", L"a$NEWLINE$b", L"P1_7", L"secret", L"P2_1", L"Z:\\gone\\file.txt"};
  // A secret record keeps its place in the file but has an empty value, as P1_7 shows.
  in.SecretRecords = {L"P1_7"};
  in.Variables = {L"TargetDir", L"C:\\App\\", L"AllUsers", L"TRUE"};
  // A record is the name, the value and a closing $ex line. The closing line is needed because a
  // value can span several lines: a$NEWLINE$b is written as two.
  EXPECT_EQ(Utf8ToWide(BuildMsiPropertiesFile(in)),
            L"SourceDir\r\nC:\\S\\data\\\r\n$ex\r\nMEDIAPACKAGEPATH\r\n\\S\\\r\n$ex\r\nP1_1\r\na\r\nb\r\n$ex\r\n"
            L"P1_7\r\n\r\n$ex\r\nP2_1\r\nZ:\\gone\\file.txt\r\n$ex\r\nTargetDir\r\nC:\\App\\\r\n$ex\r\n");
  // The inputs above stay in use. The install before wrote Z:\gone\file.txt unchanged although no
  // such file exists; only a removal replaces it.
  in.Removal = true;
  std::wstring removal = Utf8ToWide(BuildMsiPropertiesFile(in));
  EXPECT_NE(removal.find(L"P2_1\r\nC:\\S\\data\\\r\n$ex"), std::wstring::npos)
      << "a removal points a vanished path at the data folder";
  in.IsPatch = true;
  in.SetupSourceDir = L"C:\\Patch\\";
  // rfind with a start of 0 tests for a prefix. A patch begins with its own source folder as
  // SourceDir, followed by SRCDIREX.
  EXPECT_EQ(Utf8ToWide(BuildMsiPropertiesFile(in)).rfind(L"SourceDir\r\nC:\\Patch\\\r\n$ex\r\nSRCDIREX\r\nC:\\Patch\\\r\n$ex\r\n", 0), 0u);
}

TEST(MsiProperties, MediaFolderAboveTheData) {
  // The drive, or the server and share, falls away together with the last folder, so the result is
  // a path below the root of the medium.
  EXPECT_EQ(MsiMediaDirOf(L"C:\\Setups\\App\\data\\"), L"\\Setups\\App\\");
  EXPECT_EQ(MsiMediaDirOf(L"\\\\server\\share\\App\\data\\"), L"\\App\\");
}

// ---- runs against a faked installer ---------------------------------------------------

class TRecordingDialogs : public IUserDialogs {
public:
  // Both lists grow together: the same index belongs to the same box.
  std::vector<std::wstring> Texts, Captions;
  int Answer = IDOK;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT) override {
    Texts.push_back(text);
    Captions.push_back(caption);
    return Answer;
  }
  // Only message boxes are recorded. The other dialogs report false, so a test that reached one of
  // them would find nothing in Texts.
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

struct MsiRunTest : testing::Test {
  TFakeInstaller installer;
  // BindMsiApi gets the address of this table, so it has to live as long as the binding; TearDown
  // unbinds it before the members are destroyed. It is built from installer and must be declared
  // after it.
  TMsiApi api = installer.Table();
  TRecordingDialogs dialogs;
  // Declared after dialogs, because members are destroyed in reverse order and the binding must
  // end before the object it points to.
  TSeamScope<BindUserDialogs> bindDialogs{&dialogs};
  TMsiRunRequest request;
  bool wasSilent = false;

  void SetUp() override {
    BindMsiApi(&api);
    wasSilent = RunContext().Silent;
    RunContext().Silent = true;
    SetVariable(L"QUIL_IsCancelled", L"FALSE", L"");
    // The properties file is named after the product code in the shared temp folder, and ctest runs
    // these tests as parallel processes: each process gets its own code so no run removes another's file.
    wchar_t code[64];
    // The process id is padded to 12 hex digits, the length of the last GUID group: id 4660 gives
    // 000000001234.
    swprintf(code, 64, L"{5E1B0C4D-3333-4C4C-9C9C-%012lX}", GetCurrentProcessId());
    request.ProductCode = code;
    request.PackagePath = L"C:\\nowhere\\setup.msi";
    // The blanks in the name make the run deal with a data folder that needs care on a command
    // line.
    request.DataDir = GetTempFolder() + L"vek msi data " + std::to_wstring(GetCurrentProcessId()) + L"\\";
    request.Variables = {L"SILENT", L"TRUE", L"TITLE", L"Caption", L"ALLUSERS", L"TRUE"};
    request.OperationRecords = {L"P9_7", L"hunter2", L"P9_1", L"svc"};
    request.SecretRecords = {L"P9_7"};
    // Keeps the rows with a busy installer from waiting noticeably between two tries.
    request.BusyRetryIntervalMs = 1;
    // The fake looks here during the call to see whether the properties file exists, so the path
    // must match the one the run builds from the temporary folder and the product code.
    installer.propertiesFile = GetTempFolder() + request.ProductCode;
    installer.results = {ERROR_SUCCESS};
  }
  void TearDown() override {
    BindMsiApi(nullptr);
    RunContext().Silent = wasSilent;
    SetVariable(L"QUIL_IsCancelled", L"FALSE", L"");
    RemoveDirectoryW(request.DataDir.c_str());
  }
  int Run(std::wstring& error) { return RunMsiPackage(request, error); }
};

TEST_F(MsiRunTest, ResultsOfTheInstallerCall) {
  struct Case {
    const char* name;
    // One code for each call. A busy code makes the run try again, so two of them followed by
    // success add up to three calls.
    std::vector<UINT> results;
    int expected;
    std::wstring error;
    size_t calls;
  } cases[] = {
      {"success", {ERROR_SUCCESS}, kMsiRunSucceeded, L"", 1},
      {"3010 asks for a restart", {ERROR_SUCCESS_REBOOT_REQUIRED}, kMsiRunRebootNeeded, L"", 1},
      {"1641 started one", {ERROR_SUCCESS_REBOOT_INITIATED}, kMsiRunRebootNeeded, L"", 1},
      {"1603 fails with the system's text", {ERROR_INSTALL_FAILURE}, kMsiRunFailed,
       MsiResultText(ERROR_INSTALL_FAILURE), 1},
      {"busy twice, then done", {ERROR_INSTALL_ALREADY_RUNNING, ERROR_INSTALL_ALREADY_RUNNING, ERROR_SUCCESS},
       kMsiRunSucceeded, L"", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installer.commandLines.clear();
    installer.results = c.results;
    // A run that succeeds has to clear the text, so it starts with something in it.
    std::wstring error = L"stale";
    EXPECT_EQ(Run(error), c.expected);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(installer.commandLines.size(), c.calls);
    EXPECT_TRUE(installer.propertiesExisted) << "the package's custom actions read the properties file";
    EXPECT_EQ(GetFileAttributesW(installer.propertiesFile.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the properties file is removed at the end";
  }
  EXPECT_FALSE(MsiResultText(ERROR_INSTALL_FAILURE).empty());
  // System texts end with a period, which MsiResultText cuts off.
  EXPECT_NE(MsiResultText(ERROR_INSTALL_FAILURE).back(), L'.');
}

// Without a temporary folder the properties file goes where the start-up puts
// the support folder, never into the current folder.
TEST_F(MsiRunTest, PropertiesFileWithoutATemporaryFolder) {
  // With an empty temporary folder a bare file name would resolve against the current folder.
  // Making that an empty scratch folder lets the test see a stray file.
  TScratchFolder current;
  TScopedCurrentFolder inCurrent(current.Path());
  ASSERT_TRUE(inCurrent.Changed());
  TScopedTmp noTemp(UnusableTmp());
  ASSERT_EQ(GetTempFolder(), L"");
  installer.propertiesFile = L"C:\\" + request.ProductCode;
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunSucceeded);
  EXPECT_TRUE(installer.propertiesExisted) << "written beside the support folders";
  EXPECT_EQ(FolderEntries(current.Path()), L"") << "nothing lands in the current folder";
  EXPECT_EQ(GetFileAttributesW(installer.propertiesFile.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MsiRunTest, ARemovalOnThe9xFamilyRunsThePackageSession) {
  TFakeVersionSource windows98(4, 10, 2222);
  windows98.record.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
  TVersionBinding bindVersion(&windows98);
  request.Install = false;
  struct Case {
    const char* name;
    std::vector<UINT> results;
    // The session's action reports plain success even when a restart is wanted, so that wish has
    // to be read from the run modes. They count only after a success.
    std::vector<MSIRUNMODE> modes;
    int expected;
    size_t calls;
  } cases[] = {
      {"removed", {ERROR_SUCCESS}, {}, kMsiRunSucceeded, 1},
      {"a restart at the end", {ERROR_SUCCESS}, {MSIRUNMODE_REBOOTATEND}, kMsiRunRebootNeeded, 1},
      {"a restart now", {ERROR_SUCCESS}, {MSIRUNMODE_REBOOTNOW}, kMsiRunRebootNeeded, 1},
      {"busy, then removed", {ERROR_INSTALL_ALREADY_RUNNING, ERROR_SUCCESS}, {}, kMsiRunSucceeded, 2},
      {"failed", {ERROR_INSTALL_FAILURE}, {}, kMsiRunFailed, 1},
      {"a failed run's restart mode counts for nothing", {ERROR_INSTALL_FAILURE}, {MSIRUNMODE_REBOOTATEND},
       kMsiRunFailed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installer.commandLines.clear();
    installer.sessionProperties.clear();
    installer.results = c.results;
    installer.modesSet = c.modes;
    std::wstring error;
    EXPECT_EQ(Run(error), c.expected);
    // The fake logs the session's INSTALL action in the same list as command lines, so this also
    // proves that no command line was used.
    EXPECT_EQ(installer.commandLines, std::vector<std::wstring>(c.calls, L"DoAction INSTALL"));
    EXPECT_EQ(installer.openSessions, 0) << "the package session is closed";
    ASSERT_EQ(installer.sessionProperties.size(), 6u);
    EXPECT_EQ(installer.sessionProperties[0], std::make_pair(std::wstring(L"ALLUSERS"), std::wstring(L"1")));
    EXPECT_EQ(installer.sessionProperties[1], std::make_pair(std::wstring(L"REMOVE"), std::wstring(L"ALL")));
    EXPECT_TRUE(installer.propertiesExisted) << "the package's custom actions read the properties file";
  }
  // The NT family removes through the command line.
  BindVersionSource(nullptr);
  installer.commandLines.clear();
  installer.results = {ERROR_SUCCESS};
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunSucceeded);
  ASSERT_EQ(installer.commandLines.size(), 1u);
  EXPECT_EQ(installer.commandLines[0].rfind(L"REMOVE=ALL ", 0), 0u) << installer.commandLines[0];
}

TEST_F(MsiRunTest, ShortcutsAreSyncedAroundTheCallOnTheGuiThread) {
  // This thread becomes the GUI thread, as the engine's start makes it.
  Application::Initialize();
  const DWORD guiThread = GetCurrentThreadId();
  struct Case {
    const char* name;
    bool install;
    UINT result;
    std::vector<TMsiPinMoment> moments;
  } cases[] = {
      {"install", true, ERROR_SUCCESS, {TMsiPinMoment::kBeforeCall, TMsiPinMoment::kAfterSuccess}},
      {"failed install", true, ERROR_INSTALL_FAILURE, {TMsiPinMoment::kBeforeCall}},
      {"removal", false, ERROR_SUCCESS, {TMsiPinMoment::kBeforeCall}},
      {"failed removal", false, ERROR_INSTALL_FAILURE,
       {TMsiPinMoment::kBeforeCall, TMsiPinMoment::kAfterFailedRemoval}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TMsiPinMoment> moments;
    bool elsewhere = false;
    // A value that cannot pass for 0, so the check below fails if the callback never runs.
    size_t callsBeforeSync = 99;
    request.Install = c.install;
    // The callback refers to locals of this row, so it has to be replaced before a later run; the
    // next row does so, and so does the cancelled run after the loop.
    request.ShortcutSync = [&](TMsiPinMoment moment) {
      if (moments.empty()) callsBeforeSync = installer.commandLines.size();
      moments.push_back(moment);
      elsewhere = elsewhere || GetCurrentThreadId() != guiThread;
    };
    installer.commandLines.clear();
    installer.results = {c.result};
    std::wstring error;
    Run(error);
    EXPECT_EQ(moments, c.moments);
    EXPECT_EQ(callsBeforeSync, 0u) << "the earlier pins go before the installer runs";
    EXPECT_FALSE(elsewhere) << "the shell's pinning runs on the GUI thread";
  }
  // A run cancelled before the call changes no shortcut.
  SetVariable(L"QUIL_IsCancelled", L"TRUE", L"");
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  std::vector<TMsiPinMoment> moments;
  request.ShortcutSync = [&](TMsiPinMoment moment) { moments.push_back(moment); };
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunCancelled);
  EXPECT_TRUE(moments.empty());
  // TearDown resets only QUIL_IsCancelled, so a test that sets ABORTEDONERROR has to put it back
  // itself.
  SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
}

TEST_F(MsiRunTest, AnInstallerThatStaysBusyGivesUp) {
  installer.results = {ERROR_INSTALL_ALREADY_RUNNING};
  // With a pause of 1 ms and a limit of 20 ms there is time for a second try. How many follow
  // depends on the system timer, so only the lower bound is checked.
  request.BusyRetryLimitMs = 20;
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunFailed);
  EXPECT_EQ(error, MsiResultText(ERROR_INSTALL_ALREADY_RUNNING));
  EXPECT_GE(installer.commandLines.size(), 2u);
}

TEST_F(MsiRunTest, TheCommandLineAndThePropertiesFile) {
  std::wstring error;
  request.InstallLocation = L"C:\\App\\";
  ASSERT_EQ(Run(error), kMsiRunSucceeded);
  ASSERT_EQ(installer.commandLines.size(), 1u);
  const std::wstring& line = installer.commandLines[0];
  // ALLUSERS=1 comes from the variable ALLUSERS that SetUp puts into the request.
  EXPECT_EQ(line.rfind(L"ADDLOCAL=ALL ALLUSERS=1 ", 0), 0u) << line;
  // "REBOOT=R " is nine characters long with its closing blank.
  EXPECT_EQ(line.substr(line.size() - 9), L"REBOOT=R ") << line;
  EXPECT_NE(line.find(L"ARPINSTALLLOCATION=\"C:\\App\\\" "), std::wstring::npos) << line;
  // What the fake read during the call; the file itself is already gone when Run returns.
  std::wstring file = Utf8ToWide(installer.propertiesSeen);
  EXPECT_EQ(file.find(L"hunter2"), std::wstring::npos) << "the account password stays out of the file";
  EXPECT_NE(file.find(L"P9_7\r\n\r\n$ex\r\n"), std::wstring::npos);
  EXPECT_NE(file.find(L"P9_1\r\nsvc\r\n$ex\r\n"), std::wstring::npos);
  EXPECT_EQ(file.find(L"ALLUSERS"), std::wstring::npos) << "a standard property is not repeated";
}

TEST_F(MsiRunTest, ACancelBeforeTheCallSkipsThePackage) {
  SetVariable(L"QUIL_IsCancelled", L"TRUE", L"");
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunCancelled);
  // Not a single call reached the installer, so the result comes from the cancel and not from a
  // code it returned.
  EXPECT_TRUE(installer.commandLines.empty());
  SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
}

TEST_F(MsiRunTest, ACancelDuringTheRunReachesTheInstaller) {
  // Only a run with a window can be cancelled: the wait then keeps looking for the cancel.
  RunContext().Silent = false;
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  int answer = 0;
  installer.during = [&] {
    SetVariable(L"QUIL_IsCancelled", L"TRUE", L"");
    // The wait passes the cancel on when it next looks; the handler answers it then.
    for (int i = 0; i < 3000 && answer != IDCANCEL; ++i) {
      // Gives up after 3000 tries of 10 ms, about 30 seconds, so a cancel that never arrives fails
      // the test and does not hang it.
      answer = installer.Send(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1 ");
      if (answer != IDCANCEL) Sleep(10);
    }
  };
  // The fake returns this code whatever the handler answered, so the answer has to be checked
  // separately below.
  installer.results = {ERROR_INSTALL_USEREXIT};
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunCancelled);
  EXPECT_EQ(answer, IDCANCEL) << "the progress handler never answered the cancel";
  SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
}

TEST_F(MsiRunTest, MessagesBecomeBoxesUnlessSilent) {
  struct Case {
    const char* name;
    bool silent;
    UINT type;
    int answer;
    int expected;
    bool box;
  } cases[] = {
      {"silent fatal exit", true, INSTALLMESSAGE_FATALEXIT, IDOK, 0, false},
      {"silent error", true, INSTALLMESSAGE_ERROR, IDOK, 1, false},
      {"error box answered Retry", false, INSTALLMESSAGE_ERROR | MB_RETRYCANCEL, IDRETRY, IDRETRY, true},
      {"Restart Manager: No ignores the applications", false, INSTALLMESSAGE_RMFILESINUSE, IDNO, 5, true},
      {"info shows nothing", false, INSTALLMESSAGE_INFO, IDOK, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whether boxes appear follows the SILENT variable of the request: RunContext().Silent is
    // still true from SetUp, yet the rows with FALSE get their box.
    request.Variables = {L"SILENT", c.silent ? L"TRUE" : L"FALSE", L"TITLE", L"Caption"};
    dialogs.Texts.clear();
    dialogs.Answer = c.answer;
    // No row expects -1, so it shows a handler that was never reached.
    int answer = -1;
    installer.during = [&] { answer = installer.Send(c.type, L"Something happened."); };
    std::wstring error;
    Run(error);
    EXPECT_EQ(answer, c.expected);
    ASSERT_EQ(dialogs.Texts.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_NE(dialogs.Texts[0].find(L"\r\rSomething happened."), std::wstring::npos);
      EXPECT_EQ(dialogs.Captions[0], L"Caption");
    }
  }
}

TEST_F(MsiRunTest, TheLastErrorMessageExplainsAFailureWithoutText) {
  // The run is silent, so this text appears in no box, but it must be kept in case the result code
  // has no text of its own.
  installer.during = [&] { installer.Send(INSTALLMESSAGE_ERROR, L"The disk is gone."); };
  // A code without a system text.
  installer.results = {0x2FFF0};
  std::wstring error;
  EXPECT_EQ(Run(error), kMsiRunFailed);
  // Should the system know a text for the code, that text wins. Otherwise the last error message
  // is used without its final period.
  EXPECT_EQ(error, MsiResultText(0x2FFF0).empty() ? L"The disk is gone" : MsiResultText(0x2FFF0));
}

TEST_F(MsiRunTest, FilesInUseListTheApplications) {
  request.Variables = {L"SILENT", L"FALSE", L"TITLE", L"Caption"};
  dialogs.Answer = IDNO;
  int answer = -1;
  installer.during = [&] {
    // Fields of an installer record count from 1, and here an application name is followed by its
    // process id.
    TMsiHandle record(MsiApi().CreateRecord(2));
    MsiApi().RecordSetString(record.Get(), 1, L"Editor");
    MsiApi().RecordSetString(record.Get(), 2, L"4711");
    // Calls the record handler directly, since the list of applications arrives as fields of a
    // record and Send only passes a text.
    answer = installer.recordHandler(installer.recordContext, INSTALLMESSAGE_FILESINUSE, record.Get());
  };
  std::wstring error;
  Run(error);
  // No is turned into 5 (IDIGNORE) here too, as for the Restart Manager message.
  EXPECT_EQ(answer, 5);
  ASSERT_EQ(dialogs.Texts.size(), 1u);
  EXPECT_NE(dialogs.Texts[0].find(L"\rEditor"), std::wstring::npos) << dialogs.Texts[0];
  EXPECT_EQ(dialogs.Texts[0].find(L"\r4711"), std::wstring::npos) << "process ids are left out";
}

} // namespace
