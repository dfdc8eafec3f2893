// The pinning helper applet, loaded as the shell loads Control Panel applets
// (rundll32 shell32.dll,Control_RunDLL), carries out a verb registered for
// the test under HKCU\Software\Classes: a recording program notes each run.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/TestProcess.h"

namespace {

// The test's wait for rundll32; it normally ends within a second.
constexpr DWORD kRunLimitMs = 60000;
// The requests below name the verb by its menu text, not by this key name, so a lookup by key
// alone would not pass the tests.
constexpr const wchar_t* kVerbKey = L"vekpin";
constexpr const wchar_t* kVerbText = L"Pin to tas&kbar";

// StringFromGUID2 writes 38 characters, braces and hyphens included. Only the 32 hex digits are
// kept, so the result fits a folder name, an extension and a registry key alike.
std::wstring NewGuidText() {
  GUID guid{};
  CoCreateGuid(&guid);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  std::wstring plain;
  for (wchar_t c : std::wstring(text))
    if (iswxdigit(c)) plain += c;
  return plain;
}

// RegSetKeyValueW creates a missing key, and a null NAME writes the key's default value. REG_SZ
// data is counted in bytes with its closing null: L"x" gives (1 + 1) * 2 = 4.
bool SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool KeyExists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

// The bytes are taken as UTF-16, and a lone last byte is dropped by the division. A line counts
// only once its line feed is there, so an unfinished tail is left out.
std::vector<std::wstring> RecordedLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  const std::string bytes = ReadTextFile(path);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  size_t start = 0;
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Each test gets a folder, a file type and a request key whose names hold a fresh GUID or part of
// it, so runs side by side do not meet. A test writes a request, runs the applet, then checks the
// registry and the record file.
class PinHelperTest : public ::testing::Test {
protected:
  void SetUp() override {
    id_ = NewGuidText();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"vekpin-" + id_ + L"\\";
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    // The request key comes from the applet's full path, so a copy in the test's folder gives the
    // test a key of its own.
    applet_ = folder_ + L"quil0.cpl";
    const std::wstring built = FolderOf(ThisExePath()) + L"..\\pinhelp64.cpl";
    ASSERT_TRUE(CopyFileW(built.c_str(), applet_.c_str(), FALSE)) << "no applet at " << std::string(built.begin(), built.end());
    requestKey_ = applet_;
    // A backslash would split the name into nested keys. With bars, C:\Temp\quil0.cpl becomes the
    // single key C:|Temp|quil0.cpl directly under HKEY_CURRENT_USER.
    for (wchar_t& c : requestKey_)
      if (c == L'\\') c = L'|';
    record_ = folder_ + L"record.txt";

    // A file type of the test's own with one verb that runs the recording program.
    extension_ = L".vekpin" + id_.substr(0, 12);
    progId_ = L"VekPinTest" + id_;
    const std::wstring classes = L"Software\\Classes\\";
    // The shell goes from the extension's default value to the program id and from there to the
    // verb and its command, so all three must be in place before a run.
    ASSERT_TRUE(SetText(HKEY_CURRENT_USER, classes + extension_, nullptr, progId_));
    const std::wstring verb = classes + progId_ + L"\\shell\\" + kVerbKey;
    ASSERT_TRUE(SetText(HKEY_CURRENT_USER, verb, nullptr, kVerbText));
    const std::wstring recorder = FolderOf(ThisExePath()) + L"vek_child_program.exe";
    // The shell puts the file's path in place of %1, so the recorded line tells target from
    // auxiliary. The quotes keep a path with spaces one argument.
    ASSERT_TRUE(SetText(HKEY_CURRENT_USER, verb + L"\\command", nullptr,
                        L"\"" + recorder + L"\" append \"" + record_ + L"\" \"%1\""));
    target_ = folder_ + L"target" + extension_;
    auxiliary_ = folder_ + L"auxiliary" + extension_;
    ASSERT_TRUE(WriteTextFile(target_, "target"));
    ASSERT_TRUE(WriteTextFile(auxiliary_, "auxiliary"));
  }

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + extension_).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + progId_).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, requestKey_.c_str());
    RemoveTreePlain(folder_);
  }

  // The target is the key's default value, and the verbs are numbered from 1: two verbs give a
  // VerbCount of 2 with Verb1 and Verb2, an empty list a count of 0 and no verb values. A failed
  // assertion ends this method, not the calling test.
  void WriteRequest(const std::wstring& target, const std::wstring& auxiliary, const std::vector<std::wstring>& verbs) {
    ASSERT_TRUE(SetText(HKEY_CURRENT_USER, requestKey_, nullptr, target));
    ASSERT_TRUE(SetText(HKEY_CURRENT_USER, requestKey_, L"Auxiliary", auxiliary));
    const DWORD count = static_cast<DWORD>(verbs.size());
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, requestKey_.c_str(), L"VerbCount", REG_DWORD, &count, sizeof(count)),
              ERROR_SUCCESS);
    for (size_t i = 0; i < verbs.size(); ++i)
      ASSERT_TRUE(SetText(HKEY_CURRENT_USER, requestKey_, (L"Verb" + std::to_wstring(i + 1)).c_str(), verbs[i]));
  }

  // Loads the applet the way the shell loads Control Panel applets, inside
  // a job, and waits until rundll32 and every program a verb started ended:
  // the record is then complete.
  void RunAsShell() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    // CreateProcessW may write into its command line, so it gets a buffer of its own and not a
    // literal.
    std::wstring commandLine = L"rundll32.exe shell32.dll,Control_RunDLL \"" + applet_ + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // Started suspended, the process can join the job before it runs any code, and programs it
    // starts later then belong to the job as well.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                       folder_.c_str(), &startup, &process);
    if (started) {
      AssignProcessToJobObject(job, process.hProcess);
      ResumeThread(process.hThread);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    // It starts at 1, so a query that fails at once leaves it nonzero and the last assertion fails
    // instead of taking the run as ended.
    DWORD active = 1;
    for (DWORD waited = 0; started && waited < kRunLimitMs; waited += 20) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr)) break;
      active = info.ActiveProcesses;
      if (!active) break;
      Sleep(20);
    }
    // The job is closed before the assertions because a failed one returns at once and would leak
    // the handle.
    CloseHandle(job);
    ASSERT_TRUE(started) << "rundll32 did not start";
    ASSERT_EQ(active, 0u) << "rundll32 or the verb's program did not end";
  }

  std::wstring id_, folder_, applet_, requestKey_, record_, extension_, progId_, target_, auxiliary_;
};

TEST_F(PinHelperTest, InvokesTheVerbOnceAndDeletesTheRequest) {
  struct Case {
    const char* Name;
    bool TargetExists;
    bool AuxiliaryGiven;
    std::vector<std::wstring> Verbs;
    const wchar_t* RecordedFile; // null: the verb must not run
  } cases[] = {
      {"verb on the target", true, true, {L"Unpin from tas&kbar", kVerbText}, L"target"},
      {"verb named without its access key", true, false, {L"pin to taskbar"}, L"target"},
      {"target missing: the auxiliary file", false, true, {kVerbText}, L"auxiliary"},
      {"target missing and no auxiliary", false, false, {kVerbText}, nullptr},
      {"no verb of that name", true, true, {L"Unpin from tas&kbar"}, nullptr},
      {"no verb asked for", true, true, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one fixture, so the last case's record must go first; otherwise its line
    // would be counted here too.
    DeleteFileW(record_.c_str());
    if (!c.TargetExists) DeleteFileW(target_.c_str());
    else ASSERT_TRUE(WriteTextFile(target_, "target"));
    WriteRequest(c.TargetExists ? target_ : folder_ + L"missing" + extension_, c.AuxiliaryGiven ? auxiliary_ : L"",
                 c.Verbs);
    RunAsShell();
    EXPECT_FALSE(KeyExists(requestKey_)) << "the request key is left";
    const std::vector<std::wstring> lines = RecordedLines(record_);
    if (c.RecordedFile) {
      ASSERT_EQ(lines.size(), 1u) << "the verb ran " << lines.size() << " times";
      // The literal is made a std::wstring so that the characters are compared and not two
      // pointers.
      EXPECT_EQ(lines[0], c.RecordedFile == std::wstring(L"target") ? target_ : auxiliary_);
    } else {
      EXPECT_TRUE(lines.empty()) << "a verb ran";
    }
  }
}

// Each case damages a request that was complete, so the damage alone explains why no verb runs.
// The record is not deleted between cases, since none of them may create it.
TEST_F(PinHelperTest, DamagedRequestIsDeletedAndNothingRuns) {
  struct Case {
    const char* Name;
    void (*Damage)(const std::wstring& key);
  } cases[] = {
      {"verb count as text", [](const std::wstring& key) { SetText(HKEY_CURRENT_USER, key, L"VerbCount", L"1"); }},
      {"verb count beyond reason",
       [](const std::wstring& key) {
         // This claims 2147483647 verbs while only Verb1 exists.
         const DWORD count = 0x7FFFFFFF;
         RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"VerbCount", REG_DWORD, &count, sizeof(count));
       }},
      {"a verb value missing",
       [](const std::wstring& key) {
         // The request holds Verb1 alone, so a count of 2 leaves Verb2 missing. The valid first
         // verb must not run either.
         const DWORD count = 2;
         RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"VerbCount", REG_DWORD, &count, sizeof(count));
       }},
      {"target of another type",
       [](const std::wstring& key) {
         const DWORD number = 7;
         RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_DWORD, &number, sizeof(number));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteRequest(target_, auxiliary_, {kVerbText});
    c.Damage(requestKey_);
    RunAsShell();
    EXPECT_FALSE(KeyExists(requestKey_)) << "the request key is left";
    EXPECT_FALSE(PathExists(record_)) << "a verb ran";
  }
}

// A plain RegDeleteKeyW refuses a key that has subkeys, so the request must be deleted as a tree.
// The unknown subkey does not stop the verb from running.
TEST_F(PinHelperTest, RequestWithASubkeyGoesWhole) {
  WriteRequest(target_, auxiliary_, {kVerbText});
  ASSERT_TRUE(SetText(HKEY_CURRENT_USER, requestKey_ + L"\\extra", nullptr, L"x"));
  RunAsShell();
  EXPECT_FALSE(KeyExists(requestKey_)) << "the request key is left";
  EXPECT_EQ(RecordedLines(record_).size(), 1u);
}

TEST_F(PinHelperTest, AppletWithoutRequestDoesNothing) {
  // The shell loads every applet of the system folder; one without a
  // request must leave everything alone.
  RunAsShell();
  EXPECT_FALSE(KeyExists(requestKey_));
  EXPECT_FALSE(PathExists(record_));
}

} // namespace
