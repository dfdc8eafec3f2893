#pragma once
// What the native engine's tests share: a recording undo store, dialogs that
// answer from a script of answers, and scratch folders and keys.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/FreshRun.h"
#include "foundation/RunContext.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "native/NativeWorker.h"
#include "native/UndoRecorder.h"
#include "system/SetupLog.h"
#include "system/SystemRun.h"

// Every call in order, as "Record:<op>:<data>", "Drop", "Replay:<mode>",
// "Begin", "Commit", "DropGroup:<n>", "End".
class TRecordingUndo : public INativeUndoRecorder {
public:
  std::vector<std::wstring> Calls;
  // What a file named by a record held when the record was made: the
  // record comes before the change.
  std::vector<std::string> ContentAtRecord;
  // Inside a group: what each file named by a record held when the group's
  // records went to disk (the last commit after the record).
  std::vector<std::pair<std::wstring, std::string>> ContentAtCommit;

  void Record(const std::wstring& operation, const std::wstring& data) override {
    Calls.push_back(L"Record:" + operation + L":" + data);
    ContentAtRecord.push_back(ReadContent(data));
    if (grouped_) uncommitted_.push_back(data);
  }
  void DropLast() override { Calls.push_back(L"Drop"); }
  void BeginGroup() override {
    Calls.push_back(L"Begin");
    grouped_ = true;
  }
  void CommitGroup() override {
    Calls.push_back(L"Commit");
    for (const std::wstring& path : uncommitted_) ContentAtCommit.push_back({path, ReadContent(path)});
    uncommitted_.clear();
  }
  void DropGroupRecord(size_t n) override { Calls.push_back(L"DropGroup:" + std::to_wstring(n)); }
  void EndGroup() override {
    Calls.push_back(L"End");
    grouped_ = false;
    uncommitted_.clear();
  }
  int Replay(bool uninstall, const TReplayProgress&, const TReplayQuestion&) override {
    Calls.push_back(uninstall ? L"Replay:uninstall" : L"Replay:rollback");
    return ReplayResult;
  }
  int ReplayResult = 1;

private:
  static std::string ReadContent(const std::wstring& path) {
    std::string bytes;
    return ReadWholeFile(path, bytes) ? bytes : "<missing>";
  }
  bool grouped_ = false;
  std::vector<std::wstring> uncommitted_;
};
using TUndoBinding = TSeamScope<BindNativeUndo>;

// Answers task dialogs with the given buttons in turn; counts every question.
class TAnsweringDialogs : public IUserDialogs {
public:
  std::vector<int> Answers;
  std::vector<std::wstring> Questions;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    Questions.push_back(text);
    return IDCANCEL;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout& layout, TTaskDialogAnswer& answer) override {
    Questions.push_back(layout.Content);
    answer.Button = Questions.size() <= Answers.size() ? Answers[Questions.size() - 1] : IDCANCEL;
    return true;
  }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};
using TDialogsBinding = TSeamScope<BindUserDialogs>;

inline std::wstring NewScratchFolder(const wchar_t* prefix) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GUID guid{};
  CoCreateGuid(&guid);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  std::wstring folder = std::wstring(temp) + prefix + text;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

inline void PutFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

inline std::string FileText(const std::wstring& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return "<missing>";
  return bytes;
}

inline void SetWriteTime(const std::wstring& path, int year) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = 6;
  time.wDay = 1;
  FILETIME stamp{};
  SystemTimeToFileTime(&time, &stamp);
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetFileTime(file, nullptr, nullptr, &stamp);
  CloseHandle(file);
}

// A clean variable store, silent, and the native state reset; the setup log in a scratch file.
class TNativeTest : public ::testing::Test {
protected:
  // The system's part of the run afresh: a setup log not written yet.
  TFreshRun<TSystemRun, BindSystemRun> systemRun_;
  void SetUp() override {
    ClearVariables();
    RunContext().Reset();
    RunContext().Silent = true;
    NativeEngine().Reset();
    folder_ = NewScratchFolder(L"vek-native-");
    SetLogPath(folder_ + L"\\setup.log");
  }
  void TearDown() override {
    SetLogPath(L"");
    SetFileAttributesW(folder_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Runs one operation on this thread, as the worker would.
  bool RunOperation(const std::wstring& command, const std::vector<std::wstring>& items) {
    TNativeThread thread;
    thread.Command = command;
    thread.Arguments = ListToCommaText(items);
    thread.Run();
    return NativeEngine().ResultCode == 1;
  }
  std::wstring LogText() {
    std::string bytes;
    ReadWholeFile(folder_ + L"\\setup.log", bytes);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }
  std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }

  std::wstring folder_;
  TRecordingUndo undo_;
  TUndoBinding undoBinding_{&undo_};
  TAnsweringDialogs dialogs_;
  TDialogsBinding dialogsBinding_{&dialogs_};
};
