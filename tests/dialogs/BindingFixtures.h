/*
 * Builds dialogs from short tables of controls and supplies the fakes and the fixture that tests
 * bind them with. MakeDialog turns the rows into a form tree and hands back a dialog whose windows
 * tests make later with Show. TBindingTest holds what one test needs: the run, a support folder,
 * the binding context that points at it, and the dialog. The scripted dialogs and the fake feature
 * source answer from public fields, which a test sets beforehand and reads afterwards. What is
 * bound must outlive its binding, so a test declares the source before the TFeatureBinding.
 */
#pragma once
// Small dialogs made in code for the binding and handler tests: each control
// stacked below the last, its properties stored as the form file would.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DialogFixtures.h"
#include "dialogs/ControlBinding.h"
#include "dialogs/DialogWindow.h"
#include "foundation/Application.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"

// Class and Name are borrowed pointers, so they must outlive the call to MakeDialog; string
// literals do. Properties are stored in the order given.
struct TControlRow {
  const wchar_t* Class;
  const wchar_t* Name;
  std::vector<std::pair<std::wstring, std::wstring>> Properties;
};

// Works in two passes. Position and size go into the form tree as integers before the dialog is
// made; a row's own properties are stored as text afterwards, so a row can replace a default, such
// as a Height of 100 for 24.
inline std::unique_ptr<TDialogWindow> MakeDialog(const std::vector<TControlRow>& controls) {
  constexpr int kRow = 30, kLeft = 8, kWidth = 300, kHeight = 24;
  TFormObject root;
  root.ClassName = L"TPoolTemplate";
  root.Name = L"PoolTemplate";
  int top = kLeft;
  for (const TControlRow& row : controls) {
    TFormObject child;
    child.ClassName = row.Class;
    child.Name = row.Name;
    for (auto [name, value] : {std::pair{L"Left", kLeft}, {L"Top", top}, {L"Width", kWidth}, {L"Height", kHeight}}) {
      TFormProperty p;
      p.Name = name;
      p.Value.Kind = TFormValueKind::Int32;
      p.Value.Integer = value;
      child.Properties.push_back(p);
    }
    root.Children.push_back(child);
    // The step is fixed: the first control is at 8, the second at 38, the third at 68. A row with
    // a larger Height does not push the next one down and may overlap it.
    top += kRow;
  }
  auto dialog = std::make_unique<TDialogWindow>(root, L"Page.dfm");
  TFormModel& form = dialog->Form();
  // Index 0 is the form itself. The width is 300 + 2 * 8 = 316; with two controls TOP ends at 68
  // and the height is 76.
  form.Store(0, L"ClientWidth", std::to_wstring(kWidth + 2 * kLeft));
  form.Store(0, L"ClientHeight", std::to_wstring(top + kLeft));
  form.Store(0, L"BorderStyle", L"bsDialog");
  form.Store(0, L"Caption", L"Page");
  for (const TControlRow& row : controls)
    for (const auto& [property, value] : row.Properties) form.Store(form.Find(row.Name), property, value);
  return dialog;
}

// Pumps the GUI thread's messages until DONE holds; false when the bound passes first.
inline bool PumpFor(const std::function<bool()>& done) {
  constexpr ULONGLONG kBoundMs = 10000;
  ULONGLONG end = GetTickCount64() + kBoundMs;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    // The wait ends after 20 ms even without a message, so a condition that no message announces
    // is still checked again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    Application::ProcessMessages();
  }
  return true;
}

// The buffer has room for the closing null, which the final resize cuts off. That resize uses the
// count really copied, as the length asked for first may be larger.
inline std::wstring WindowTextOf(HWND window) {
  int n = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(window, text.data(), n + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// A folder of its own under the temp folder, removed with everything in it.
class TTempFolder {
public:
  TTempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps test programs running together apart, and the counter keeps folders
    // within one process apart: the second folder of process 4120 is vekbind4120_2.
    path_ = std::wstring(base) + L"vekbind" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++count_) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TTempFolder() {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path_ + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do
        DeleteFileW((path_ + data.cFileName).c_str());
      while (FindNextFileW(find, &data));
      // An open search can keep the folder from being removed, so it is closed before
      // RemoveDirectoryW. That call takes only an empty folder, hence the deletion of the files
      // first.
      FindClose(find);
    }
    RemoveDirectoryW(path_.c_str());
  }
  // A copy would delete the same folder a second time, while the other object still uses it.
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::wstring& Path() const { return path_; }
  void Write(const std::wstring& name, const std::string& bytes) const {
    HANDLE file = CreateFileW((path_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

private:
  std::wstring path_;
  static inline int count_ = 0;
};

// Answers the cancel question and the folder picker as a test says.
class TScriptedDialogs : public IUserDialogs {
public:
  int answer = IDNO;
  bool pickConfirmed = true;
  std::wstring pick;
  // Message texts and the word "browse" land here in the order of the calls, so a test can check
  // both what was asked and when.
  std::vector<std::wstring> asked;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    asked.push_back(text);
    return answer;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring& folder) override {
    asked.push_back(L"browse");
    // The folder is filled in even when pickConfirmed is false, so a caller that ignores the
    // result would show up.
    folder = pick;
    return pickConfirmed;
  }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

// A component model of two top-level components for the feature controls.
class TFakeFeatures : public IFeatureSource {
public:
  std::wstring required = L"12 MB";
  int requiredCalls = 0;
  std::vector<TFeatureItem> items{{L"Core", true}, {L"Extras", false}};
  std::vector<std::pair<int, bool>> states;
  std::vector<TFeatureNode> TreeNodes() override { return {{L"Core", -1, 1, 1}, {L"Docs", 0, 0, 2}, {L"Extras", -1, 0, 3}}; }
  std::vector<TFeatureItem> CheckListItems() override { return items; }
  std::vector<TFeatureItem> ReadCheckList(const std::vector<TFeatureItem>& given) override {
    // The marks are kept, so CheckListItems gives them back later. GIVEN must hold at least one
    // item, because the first is changed without a check.
    items = given;
    items[0].Checked = true; // Core is of fixed choice
    return items;
  }
  void SetComponentSelected(int component, bool selected) override { states.push_back({component, selected}); }
  bool IsChoiceFixed(int component) override { return component == 0; }
  std::wstring Description(const std::wstring& component) override { return L"About " + component; }
  std::wstring SizeText(const std::wstring& component) override { return component + L" size"; }
  std::wstring RequiredSpaceText() override {
    ++requiredCalls;
    return required;
  }
  std::wstring FreeSpaceText() override { return L"free"; }
  std::wstring RemainingSpaceText() override { return L"remaining"; }
};

// Puts a feature source in place for a scope and restores the one before it. The source is not
// owned, and nested bindings must end in reverse order for the right one to come back.
class TFeatureBinding {
public:
  explicit TFeatureBinding(IFeatureSource* source) : previous_(BindFeatureSource(source)) {}
  ~TFeatureBinding() { BindFeatureSource(previous_); }
  TFeatureBinding(const TFeatureBinding&) = delete;
  TFeatureBinding& operator=(const TFeatureBinding&) = delete;

private:
  IFeatureSource* previous_;
};

// A run of the test's own (a clean variable store and dialog settings, the
// handlers live) and a support folder of its own.
class TBindingTest : public ::testing::Test {
protected:
  void SetUp() override { context.DialogsFolder = support.Path(); }
  // The dialog goes first, while the run, the support folder and a derived fixture's members are
  // still alive; TearDown runs before any of their destructors.
  void TearDown() override { dialog.reset(); }

  TDialogsTestRun run;
  TTempFolder support;
  TBindingContext context;
  std::unique_ptr<TDialogWindow> dialog;
};
