/*
 * Scope-bound helpers shared by the native tests: each takes its resource in the constructor and
 * gives it back in the destructor, so a test that leaves early at a failed ASSERT still cleans up.
 * The folder and key names end in a fresh GUID, which keeps runs side by side apart. Failures
 * while setting up are not reported here; they show when a test reads back what it expected.
 */
#pragma once
// Throw-away places for the native engine's tests: a temp folder and a
// registry key under HKCU\Software\VekTest-<guid>, both removed at the end.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "native/NativeTestRun.h"
#include "native/Replay.h"

class TTempTree {
public:
  // The root ends in a backslash because Path() simply joins the two texts. Braces are stripped
  // from the GUID to keep the name plain.
  TTempTree() : root_(GetTempFolder() + L"vek-native-" + Strip(NewGuidText()) + L"\\") {
    ForceDirectoriesLong(root_);
  }
  ~TTempTree() { RemoveTreePlain(root_); }
  // A copy would remove the folder in its destructor while the first object still uses it.
  TTempTree(const TTempTree&) = delete;
  TTempTree& operator=(const TTempTree&) = delete;
  const std::wstring& Root() const { return root_; }
  std::wstring Path(const std::wstring& relative) const { return root_ + relative; }

  void Write(const std::wstring& relative, const std::string& bytes) const {
    std::wstring path = Path(relative);
    // Cuts at the last backslash, so data\lib.dll creates the data folder first and a test needs
    // no separate step for it.
    ForceDirectoriesLong(path.substr(0, path.rfind(L'\\')));
    DWORD error = 0;
    ReplaceFileContents(path, bytes, error);
  }
  // The result of the read is dropped, so compare with non-empty contents to prove that a file is
  // there.
  std::string Read(const std::wstring& relative) const {
    std::string bytes;
    ReadWholeFile(Path(relative), bytes);
    return bytes;
  }

  static std::wstring Strip(std::wstring guid) {
    std::wstring out;
    for (wchar_t c : guid)
      if (c != L'{' && c != L'}') out += c;
    return out;
  }

private:
  std::wstring root_;
};

class TTestKey {
public:
  TTestKey() : path_(L"Software\\VekTest-" + TTempTree::Strip(NewGuidText())) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key) RegCloseKey(key);
  }
  // Takes the subkeys and values first, since RegDeleteKeyW refuses a key that still has subkeys.
  ~TTestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()), RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str()); }
  TTestKey(const TTestKey&) = delete;
  TTestKey& operator=(const TTestKey&) = delete;
  const std::wstring& Path() const { return path_; }
  // Relative to HKEY_CURRENT_USER like Path(), without the root's name.
  std::wstring Sub(const std::wstring& relative) const { return path_ + L"\\" + relative; }

private:
  std::wstring path_;
};

// A variable set for one scope.
class TScopedVariable {
public:
  TScopedVariable(const std::wstring& name, const std::wstring& value) : name_(name) {
    SetVariable(name, value, L"test");
  }
  // The variable is deleted, not set back to an earlier value, so do not use this for a name the
  // test still needs afterwards.
  ~TScopedVariable() { DeleteVariable(name_); }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
  std::wstring name_;
};

inline std::string Narrow(const std::wstring& text) { return WideToUtf8Lenient(text); }

// A replay host that keeps the log lines and the error questions; each error
// question is answered with ABORT (stop the replay) or not.
class TQuietReplayHost : public IReplayHost {
public:
  explicit TQuietReplayHost(bool abort = false) : abort_(abort) {}
  void Log(const std::wstring& line) override { lines.push_back(line); }
  bool AddProgress(const std::wstring&, int64_t) override { return true; }
  bool AskError(const std::wstring& text, DWORD, bool& retry) override {
    questions.push_back(text);
    // Retry is turned down each time, so abort_ alone decides how a question ends.
    retry = false;
    return abort_;
  }
  int64_t ProgressTotal() override { return total; }
  void SetProgressTotal(int64_t value) override { total = value; }
  void SetRebootNeeded() override {}
  std::vector<std::wstring> lines, questions;
  int64_t total = 0;

private:
  bool abort_;
};
