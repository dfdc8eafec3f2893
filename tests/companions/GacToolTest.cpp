// The assembly-cache tool's command line, exit codes and Fusion calls, with a
// recording Fusion behind its binder (Wine has no .NET); and the real tool,
// which finds no run time here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/gactool/GacTool.h"
#include "fakes/TestProcess.h"

namespace {

// Records UninstallAssembly and answers as told.
class TRecordingCache : public IAssemblyCache {
public:
  // The defaults describe a plain removal, so a case that sets neither answer expects kRemoved.
  // Result and Disposition are independent: the test can pair S_FALSE with any disposition.
  HRESULT Result = S_OK;
  ULONG Disposition = IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED;
  std::vector<std::wstring> Uninstalled;
  bool PassedReference = false;
  // Starts at 1 for the test's own hold. The object lives on the test's stack, so Release only
  // counts and never deletes. OpenCache raises it to 2, and the tool's Release has to bring it
  // back to 1.
  LONG References = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
  ULONG STDMETHODCALLTYPE Release() override { return --References; }
  HRESULT STDMETHODCALLTYPE UninstallAssembly(DWORD, LPCWSTR name, LPCFUSION_INSTALL_REFERENCE reference,
                                              ULONG* disposition) override {
    // Copied into a string of its own, so the checks after Run do not depend on how long the
    // caller's buffer lives.
    Uninstalled.emplace_back(name);
    PassedReference = reference != nullptr;
    // The disposition is written whatever Result is, so a failing call hands one back as well.
    if (disposition) *disposition = Disposition;
    return Result;
  }
  HRESULT STDMETHODCALLTYPE QueryAssemblyInfo(DWORD, LPCWSTR, ASSEMBLY_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateAssemblyCacheItem(DWORD, PVOID, IAssemblyCacheItem**, LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateAssemblyScavenger(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InstallAssembly(DWORD, LPCWSTR, LPCFUSION_INSTALL_REFERENCE) override { return E_NOTIMPL; }
};

// Hands out the one cache it was given and notes which run time was asked for. A null cache plays
// a machine without that run time: OpenCache then returns false with the "module not found"
// failure.
class TRecordingBinder : public gactool::IFusionBinder {
public:
  explicit TRecordingBinder(TRecordingCache* cache) : cache_(cache) {}
  std::vector<std::wstring> Runtimes;
  bool OpenCache(const wchar_t* runtime, IAssemblyCache** cache, HRESULT* failure) override {
    Runtimes.emplace_back(runtime);
    *cache = cache_;
    *failure = cache_ ? S_OK : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // By COM's rule the pointer handed out carries a reference of its own, which the caller must
    // release. Without this the balance check on References would end at 0.
    if (cache_) cache_->AddRef();
    return cache_ != nullptr;
  }

private:
  TRecordingCache* cache_;
};

class TRecordingOutput : public gactool::IToolOutput {
public:
  std::vector<std::wstring> Lines;
  void ErrorLine(const wchar_t* text) override { Lines.emplace_back(text); }
};

constexpr const wchar_t* kRuntime = L"v4.0.30319";

// Each row goes through Run with fresh recorders, so nothing carries over from one row to the
// next. A row with a name expects one uninstall and no output; a row without one expects one usage
// line and an untouched cache.
TEST(GacTool, CommandLines) {
  struct Case {
    const char* Name;
    const wchar_t* Arguments;
    const wchar_t* Uninstalled; // null: Fusion is not asked
    int Code;
  } cases[] = {
      {"as the engine passes it", L" /u Vek.Lib,Version=1.0.0.0", L"Vek.Lib,Version=1.0.0.0", gactool::kRemoved},
      {"dash and upper case", L"-U Vek.Lib,Version=2.0.0.0", L"Vek.Lib,Version=2.0.0.0", gactool::kRemoved},
      {"blanks inside the name stay", L"/u  Vek.Lib, Version=1.0.0.0 ", L"Vek.Lib, Version=1.0.0.0", gactool::kRemoved},
      {"quoted name", L"/u \"Vek Lib,Version=1.0.0.0\"", L"Vek Lib,Version=1.0.0.0", gactool::kRemoved},
      {"no arguments", L"", nullptr, gactool::kUsage},
      {"switch alone", L" /u", nullptr, gactool::kUsage},
      {"switch and blanks", L" /u   ", nullptr, gactool::kUsage},
      {"install is not offered", L"/i Vek.Lib.dll", nullptr, gactool::kUsage},
      {"switch glued to the name", L"/uVek.Lib", nullptr, gactool::kUsage},
      {"empty quotes", L"/u \"\"", nullptr, gactool::kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingCache cache;
    TRecordingBinder binder(&cache);
    TRecordingOutput output;
    EXPECT_EQ(gactool::Run(c.Arguments, kRuntime, binder, output), c.Code);
    if (c.Uninstalled) {
      // An ASSERT, as the next line reads element 0. When it fails it leaves the whole test, so
      // the later rows do not run.
      ASSERT_EQ(cache.Uninstalled.size(), 1u);
      EXPECT_EQ(cache.Uninstalled[0], c.Uninstalled);
      EXPECT_FALSE(cache.PassedReference) << "the tool removes the assembly without an install reference";
      // Comparing the whole list shows two things at once: the run time reached the binder
      // unchanged, and the cache was opened exactly once.
      EXPECT_EQ(binder.Runtimes, std::vector<std::wstring>{kRuntime});
      EXPECT_TRUE(output.Lines.empty());
    } else {
      EXPECT_TRUE(cache.Uninstalled.empty());
      ASSERT_EQ(output.Lines.size(), 1u);
      EXPECT_NE(output.Lines[0].find(L"/u"), std::wstring::npos) << "the usage line names the switch";
    }
    // Holds for the usage rows too, whether or not the cache was opened for them: every AddRef
    // needs its Release.
    EXPECT_EQ(cache.References, 1) << "the cache is released";
  }
}

// The HRESULT alone does not decide the exit code. S_FALSE leads to kNotInCache or kStillNeeded
// depending on the disposition, and a "file not found" failure counts as kNotInCache, while access
// denied ends as kFailed with the code in hexadecimal.
TEST(GacTool, FusionAnswers) {
  struct Case {
    const char* Name;
    HRESULT Result;
    ULONG Disposition;
    int Code;
    // Only this part is searched for, so the rest of the wording may change without breaking the
    // test.
    const wchar_t* LinePart; // null: no line
  } cases[] = {
      {"removed", S_OK, IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED, gactool::kRemoved, nullptr},
      {"removed at the next start", S_OK, IASSEMBLYCACHE_UNINSTALL_DISPOSITION_DELETE_PENDING, gactool::kRemoved, nullptr},
      {"not in the cache", S_FALSE, IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED, gactool::kNotInCache,
       L"No assembly in the cache matches Vek.Lib,Version=1.0.0.0"},
      {"name matches nothing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, gactool::kNotInCache,
       L"No assembly in the cache matches"},
      {"in use", S_FALSE, IASSEMBLYCACHE_UNINSTALL_DISPOSITION_STILL_IN_USE, gactool::kStillNeeded, L"in use"},
      {"referenced by another installer", S_FALSE, IASSEMBLYCACHE_UNINSTALL_DISPOSITION_HAS_INSTALL_REFERENCES,
       gactool::kStillNeeded, L"referenced"},
      {"access denied", E_ACCESSDENIED, 0, gactool::kFailed, L"(0x80070005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingCache cache;
    cache.Result = c.Result;
    cache.Disposition = c.Disposition;
    TRecordingBinder binder(&cache);
    TRecordingOutput output;
    EXPECT_EQ(gactool::Run(L"/u Vek.Lib,Version=1.0.0.0", kRuntime, binder, output), c.Code);
    if (c.LinePart) {
      ASSERT_EQ(output.Lines.size(), 1u);
      EXPECT_NE(output.Lines[0].find(c.LinePart), std::wstring::npos);
    } else {
      EXPECT_TRUE(output.Lines.empty());
    }
  }
}

TEST(GacTool, MissingRunTime) {
  TRecordingBinder binder(nullptr);
  TRecordingOutput output;
  EXPECT_EQ(gactool::Run(L"/u Vek.Lib,Version=1.0.0.0", L"v2.0.50727", binder, output), gactool::kNoRuntime);
  // The binder was asked once, for the version given to Run; no other run time is tried in its
  // place.
  EXPECT_EQ(binder.Runtimes, std::vector<std::wstring>{L"v2.0.50727"});
  ASSERT_EQ(output.Lines.size(), 1u);
  EXPECT_NE(output.Lines[0].find(L"v2.0.50727 is not installed"), std::wstring::npos);
}

// The whole file, read beside any handle of it that the ended child may
// still hold open for a moment.
std::string ReadShared(const std::wstring& path) {
  // The share mode has to allow writing, because another open handle with write access would
  // otherwise make this open fail with a sharing violation.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened reads as empty text, which then fails the caller's search for the
  // message.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  // ReadFile reports the end of a file as success with 0 bytes, so the loop needs both tests: one
  // for an error, one for the end.
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

// Runs a built tool with its error output in a file; the exit code.
DWORD RunTool(const std::wstring& tool, const std::wstring& arguments, const std::wstring& errors) {
  // TRUE makes the handle inheritable. The child can write to it only because of this together
  // with the inherit argument of CreateProcessW.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE file = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0,
                            nullptr);
  // 0xFFFFFFFF means the tool did not run; a CreateProcessW failure leaves the same value in code.
  if (file == INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = file;
  startup.hStdError = file;
  // The quotes keep a path with blanks in one piece. The string is not const because
  // CreateProcessW may write into the command line it is given.
  std::wstring commandLine = L"\"" + tool + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  DWORD code = 0xFFFFFFFF;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process)) {
    // The exit code is final only after the process has ended; read earlier it would be
    // STILL_ACTIVE.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(file);
  return code;
}

// Wine has no .NET: the real tools find no run time and say so.
TEST(GacToolReal, WithoutFrameworkTheToolsSayNoRuntime) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The tick count gives each run a folder of its own. CreateDirectoryW fails on an existing
  // folder, so a clash stops the test instead of mixing files.
  const std::wstring folder = std::wstring(temp) + L"vekgactool-" + std::to_wstring(GetTickCount64()) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  struct Case {
    const wchar_t* Tool;
    const wchar_t* Runtime;
  } cases[] = {{L"gactool2.exe", L"v2.0.50727"}, {L"gactool4.exe", L"v4.0.30319"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Tool, c.Tool + wcslen(c.Tool)));
    const std::wstring tool = folder + c.Tool;
    // The tool is taken from the folder above the test program and run as a copy, so the program
    // and its output files lie together in the temporary folder.
    ASSERT_TRUE(CopyFileW((FolderOf(ThisExePath()) + L"..\\" + c.Tool).c_str(), tool.c_str(), FALSE));
    const std::wstring errors = folder + c.Tool + L".errors.txt";
    EXPECT_EQ(RunTool(tool, L"/u Vek.Lib,Version=1.0.0.0", errors), static_cast<DWORD>(gactool::kNoRuntime));
    const std::string text = ReadShared(errors);
    // The file holds bytes, so the version is narrowed character by character; that works because
    // it is plain ASCII.
    EXPECT_NE(text.find(std::string(c.Runtime, c.Runtime + wcslen(c.Runtime)) + " is not installed"), std::string::npos)
        << text;
    // The first line break must be the last character: in a text of 40 characters it is found at
    // 39. Empty text would also pass, as size() - 1 wraps round to npos, but it fails the search
    // above.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    // A file name of its own, because RunTool opens with CREATE_ALWAYS and would empty the first
    // file.
    EXPECT_EQ(RunTool(tool, L"/x", errors + L".usage"), static_cast<DWORD>(gactool::kUsage));
  }
  RemoveTreePlain(folder);
}

} // namespace
