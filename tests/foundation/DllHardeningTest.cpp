/*
 * Tests how the process limits where DLLs are loaded from and how it ends after a crash. The order
 * of the hardening calls is checked in-process, with recorded functions and an injected Windows
 * version. What cannot be undone or survived in the test process runs in child copies of this
 * program: the DISABLED_ tests are skipped in a normal run and started by name through
 * RunChildTest. Parent and child talk through VEK_CHILD_ environment variables, a result or log
 * file and the exit code.
 */
#include "foundation/DllHardening.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"

namespace {

// Stands in for the system's functions and writes each call to one list, so that order across
// different functions can be compared. The flags choose which functions are offered and whether
// the first succeeds.
struct TRecordingApi {
  bool offerDefaultDirs = true, defaultDirsSucceeds = true, offerSearchMode = true;
  std::vector<std::wstring> calls;
  // The functions capture this object by pointer, so it must outlive the returned set. A function
  // that is not offered stays unset, which is how a system without it looks to the caller.
  TDllSearchApi Api() {
    TDllSearchApi api;
    if (offerDefaultDirs)
      api.SetDefaultDllDirectories = [this](DWORD flags) {
        calls.push_back(L"default:" + std::to_wstring(flags));
        return defaultDirsSucceeds;
      };
    api.SetDllDirectoryW = [this](const wchar_t* folder) {
      calls.push_back(L"dlldir:[" + std::wstring(folder) + L"]");
      return true;
    };
    if (offerSearchMode)
      api.SetSearchPathMode = [this](DWORD flags) {
        calls.push_back(L"mode:" + std::to_wstring(flags));
        return true;
      };
    api.LoadSystemDll = [this](const std::wstring& path) { calls.push_back(L"load:" + path); };
    return api;
  }
};

// The expected fallback: the current folder is taken out of the search first, then the listed DLLs
// are loaded by full path, in the order of the list.
std::vector<std::wstring> PreloadCalls() {
  std::vector<std::wstring> calls{L"dlldir:[]"};
  for (const wchar_t* name : kPreloadedSystemDlls) calls.push_back(L"load:C:\\sys\\" + std::wstring(name));
  return calls;
}

std::vector<std::wstring> Concat(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The Windows version is injected: Wine only reports the prefix's version.
TEST(DllHardening, SearchLimitedOrPreloadedByVersionAndApi) {
  // Flags are recorded in decimal, so 0x8001 is expected as "mode:32769" and 0x800 as
  // "default:2048".
  const std::wstring mode = L"mode:" + std::to_wstring(0x8001);
  const std::wstring system32 = L"default:" + std::to_wstring(0x800);
  // Version and offered calls vary independently. A call that is offered but fails is still
  // recorded, so that row expects the failed attempt first and the whole fallback after it.
  struct Case {
    const char* name;
    uint32_t major, minor;
    bool offerDefault, defaultOk, offerMode;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"win7 limits search", 6, 1, true, true, true, {system32, mode}},
      {"win10 limits search", 10, 0, true, true, true, {system32, mode}},
      {"vista preloads even with the call", 6, 0, true, true, true, Concat(PreloadCalls(), {mode})},
      {"call missing preloads", 6, 1, false, true, true, Concat(PreloadCalls(), {mode})},
      {"call failing preloads", 6, 1, true, false, true,
       Concat(Concat({system32}, PreloadCalls()), {mode})},
      {"no safe search mode call", 5, 1, false, true, false, PreloadCalls()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeVersionSource version(c.major, c.minor, 7601);
    TVersionBinding bind(&version);
    TRecordingApi api;
    api.offerDefaultDirs = c.offerDefault;
    api.defaultDirsSucceeds = c.defaultOk;
    api.offerSearchMode = c.offerMode;
    // The folder is passed with its closing backslash, since the expected load paths are this text
    // with the DLL name directly behind it.
    HardenDllSearchWith(api.Api(), L"C:\\sys\\");
    EXPECT_EQ(c.expected, api.calls);
  }
}

// Planting is tested in child copies of this program with a real DLL placed
// beside it and in its current folder. profapi.dll is used because Wine has
// no built-in of that name (it prefers built-ins for names it knows, so a
// planted version.dll would prove nothing there).
constexpr const wchar_t* kPlantedName = L"profapi.dll";

// Wine's ntdll.dll exports this extra function and the Windows one does not.
bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::wstring PlantedDllPath() { return FolderOf(ThisExePath()) + L"vek_planted.dll"; }

// Runs in the child only. With a mode other than the two below it loads the DLL unprotected, which
// gives the parents their counter-check.
TEST(DllHardeningChild, DISABLED_LoadByName) {
  const std::wstring mode = EnvText(L"VEK_CHILD_MODE");
  if (mode == L"harden") {
    InitializeProcessSafety();
  } else if (mode == L"preload") {
    // Starts from the real functions and takes one away, so the fallback really runs on a system
    // that would not choose it.
    TDllSearchApi api = RealDllSearchApi();
    api.SetDefaultDllDirectories = nullptr; // as on Vista or before the update
    HardenDllSearchWith(api, SystemFolderPath());
  }
  HMODULE module = LoadLibraryW(kPlantedName);
  // The marker export tells the planted DLL from a system one of the same name. "none" is tested
  // first because there is no module to ask then.
  std::string result = !module ? "none" : GetProcAddress(module, "VekPlantedMarker") ? "planted" : "system";
  ASSERT_TRUE(WriteTextFile(EnvText(L"VEK_CHILD_RESULT"), result));
}

// Copies this program into a scratch folder and starts it with a different current folder, so that
// the two places a DLL can be planted are tested apart and nothing is put beside the real test
// program.
class DllPlantingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(PathExists(PlantedDllPath())) << "vek_planted.dll is built beside the test program";
    CreateDirectoryW((scratch / L"app").c_str(), nullptr);
    CreateDirectoryW((scratch / L"cwd").c_str(), nullptr);
    child = scratch / L"app\\child.exe";
    ASSERT_TRUE(CopyFileW(ThisExePath().c_str(), child.c_str(), FALSE));
  }
  void Plant(const std::wstring& folder) {
    ASSERT_TRUE(CopyFileW(PlantedDllPath().c_str(), (scratch / (folder + L"\\" + kPlantedName)).c_str(), FALSE));
  }
  std::string Run(const wchar_t* mode) {
    std::wstring result = scratch / L"result.txt";
    // An answer left by an earlier run must not be read as this one's if the child ends before
    // writing its own.
    DeleteFileW(result.c_str());
    DWORD code = RunChildTest("DllHardeningChild.DISABLED_LoadByName",
                              {{L"VEK_CHILD_MODE", mode}, {L"VEK_CHILD_RESULT", result}}, child, scratch / L"cwd");
    EXPECT_EQ(0u, code);
    return ReadTextFile(result);
  }
  TScratchFolder scratch;
  std::wstring child;
};

TEST_F(DllPlantingTest, DllBesideTheSetupIsNotLoaded) {
  Plant(L"app");
  ASSERT_EQ("planted", Run(L"none")) << "without hardening the planted DLL must load, else this test proves nothing";
  // Not compared with one fixed answer: "system" and "none" are both right, depending on whether
  // the system has a DLL of that name.
  EXPECT_NE("planted", Run(L"harden"));
}

TEST_F(DllPlantingTest, DllInTheCurrentFolderIsNotLoaded) {
  Plant(L"cwd");
  ASSERT_EQ("planted", Run(L"none")) << "without hardening the planted DLL must load, else this test proves nothing";
  EXPECT_NE("planted", Run(L"harden"));
  // Where the search cannot be limited, SetDllDirectoryW("") takes the
  // current folder out. Wine accepts that call but keeps searching the
  // current folder, so there only the call sequence (above) is checked.
  if (!RunningUnderWine()) {
    EXPECT_NE("planted", Run(L"preload"));
  }
}

// Crash guard: the child crashes after installing it; the parent checks the
// exit code, the log line and the clean-up.
TEST(CrashGuardChild, DISABLED_Crash) {
  const std::wstring log = EnvText(L"VEK_CHILD_LOG"), clean = EnvText(L"VEK_CHILD_CLEAN");
  ApplyProcessErrorSettings();
  const std::wstring mode = EnvText(L"VEK_CHILD_MODE");
  // Without a log path no guard is installed at all; the test without hooks relies on this.
  if (!log.empty())
    InstallCrashGuard({[log, mode](const std::wstring& line) {
                         if (mode == L"hang") Sleep(INFINITE); // a log lock the crashed thread held
                         WriteTextFile(log, WideToUtf8(line));
                       },
                       [clean] { RemoveTreePlain(clean); }});
  if (mode == L"cpp") throw std::runtime_error("boom");
  // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  if (mode == L"cpp-utf8") throw std::runtime_error("\xC3\xA9" "chec \xE2\x82\xAC"); // échec €
  if (mode == L"cpp-ansi") throw std::runtime_error("\xE9t\xE9");                   // not UTF-8
  // Modes that throw nothing, "seh" and "hang", get here. The volatile target keeps the compiler
  // from dropping the write, which raises the access violation C0000005.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

TEST(CrashGuard, UnhandledExceptionsEndAsRuntimeErrorAfterCleanUp) {
  // A text that is not UTF-8 is read in the ANSI code page, whichever the prefix has.
  wchar_t ansi[8] = {};
  // The length -1 makes the call convert the closing NUL as well, so the buffer can be used as a
  // string.
  MultiByteToWideChar(CP_ACP, 0, "\xE9t\xE9", -1, ansi, 8);
  const std::string ansiLogged = WideToUtf8(ansi);
  struct Case {
    const wchar_t* mode;
    std::string logged; // UTF-8
  } cases[] = {{L"seh", "C0000005"},
               {L"cpp", "boom"},
               {L"cpp-utf8", "unhandled exception: \xC3\xA9" "chec \xE2\x82\xAC"},
               {L"cpp-ansi", "unhandled exception: " + ansiLogged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    TScratchFolder scratch;
    const std::wstring support = scratch / L"support", log = scratch / L"setup.log";
    CreateDirectoryW(support.c_str(), nullptr);
    // The folder is given content, so that the clean-up has to remove a tree and not just an empty
    // folder.
    WriteTextFile(support + L"\\file.txt", "x");
    DWORD code = RunChildTest("CrashGuardChild.DISABLED_Crash",
                              {{L"VEK_CHILD_MODE", c.mode}, {L"VEK_CHILD_LOG", log}, {L"VEK_CHILD_CLEAN", support}});
    EXPECT_EQ(static_cast<DWORD>(kCrashExitCode), code);
    std::string line = ReadTextFile(log);
    // Position 0 means the line starts with this text; the part that differs by mode may stand
    // anywhere after it.
    EXPECT_EQ(0u, line.find("Runtime error in install: ")) << line;
    EXPECT_NE(std::string::npos, line.find(c.logged)) << line;
    EXPECT_FALSE(PathExists(support));
  }
}

// The log hook never returns in this mode. The child must still run the clean-up and end with the
// crash code, so neither may wait for the log without a limit.
TEST(CrashGuard, HungLogHookDoesNotStopCleanUpOrEnd) {
  TScratchFolder scratch;
  const std::wstring support = scratch / L"support";
  CreateDirectoryW(support.c_str(), nullptr);
  DWORD code = RunChildTest("CrashGuardChild.DISABLED_Crash", {{L"VEK_CHILD_MODE", L"hang"},
                                                                {L"VEK_CHILD_LOG", scratch / L"setup.log"},
                                                                {L"VEK_CHILD_CLEAN", support}});
  EXPECT_EQ(static_cast<DWORD>(kCrashExitCode), code);
  EXPECT_FALSE(PathExists(support));
}

TEST(CrashGuard, WithoutHooksStillEndsAsRuntimeError) {
  // No log path is passed, so the exit code has to come about without the guard's hooks.
  DWORD code = RunChildTest("CrashGuardChild.DISABLED_Crash", {{L"VEK_CHILD_MODE", L"seh"}});
  EXPECT_EQ(static_cast<DWORD>(kCrashExitCode), code);
}

TEST(CrashGuard, LogLineNamesCodeAndAddress) {
  std::wstring line = CrashLogLine(0xC0000005, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(0u, line.find(L"Runtime error in install: exception C0000005 at address "));
  // Only the digits are looked for, which leaves the width and any leading zeros of the address
  // open.
  EXPECT_NE(std::wstring::npos, line.find(L"1234"));
}

} // namespace
