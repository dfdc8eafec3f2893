#pragma once
// Control binding: what a dialog's controls show when it is about to be
// shown (the variable its Hint names, the role its Tag gives, the readme,
// licence and index texts, pictures, lists) and which handlers they get;
// and what is detached again when the dialog is left. The handlers live in
// ControlHandlers.
#include <functional>
#include <string>
#include <vector>

#include "dialogs/DialogWindow.h"

// The text steps a control's text goes through (the dialog manager's text procedure).
enum class TTextStep {
  Expanded,   // design text, translation, then variables expanded
  Unexpanded, // design text and translation only (edits)
  DesignOnly, // design text only (memos and rich edits)
};

// What the dialog manager gives binding for one showing.
struct TBindingContext {
  // The support folder that holds the dialogs and their readme, licence, index and movie files.
  std::wstring DialogsFolder;
  // The active translation language; empty when none.
  std::wstring Language;
  // The deepest existing folder of TARGETDIR (DeepestExistingFolder).
  std::wstring TargetFolder;
  // The GDI charset every bound control's font takes; -1 when not overridden.
  int CharsetOverride = -1;
  // (dialog key, component name, current text, step) -> the text to show.
  // Left empty: the current text, expanded for TTextStep::Expanded.
  std::function<std::wstring(const std::wstring&, const std::wstring&, const std::wstring&, TTextStep)> TextProcedure;
  // The caption rule applied to the form's text after the text procedure; empty: unchanged.
  std::function<std::wstring(const std::wstring&)> CaptionRule;
};

// The feature tree and feature check list come from the component model,
// which lives in the script layer; it binds an implementation here.
struct TFeatureNode {
  std::wstring Text;
  int Parent = -1;   // index into the node list; -1 for a root node
  int Image = 0;     // 1 selected, 0 not
  intptr_t Data = 0; // the component's index + 1; 0 for a level that is no component
};
struct TFeatureItem {
  std::wstring Text;
  bool Checked = false;
};
class IFeatureSource {
public:
  virtual ~IFeatureSource() = default;
  virtual std::vector<TFeatureNode> TreeNodes() = 0;
  virtual std::vector<TFeatureItem> CheckListItems() = 0;
  // The user's check marks go into the model; returns the marks as they are
  // afterwards (a component of fixed choice puts its mark back).
  virtual std::vector<TFeatureItem> ReadCheckList(const std::vector<TFeatureItem>& items) = 0;
  // The feature menu sets a component's state (component: node data - 1).
  virtual void SetComponentSelected(int component, bool selected) = 0;
  // The component's choice is fixed, by itself or by an ancestor.
  virtual bool IsChoiceFixed(int component) = 0;
  virtual std::wstring Description(const std::wstring& component) = 0;
  virtual std::wstring SizeText(const std::wstring& component) = 0;
  virtual std::wstring RequiredSpaceText() = 0;
  virtual std::wstring FreeSpaceText() = 0;
  virtual std::wstring RemainingSpaceText() = 0;
};
// nullptr: no feature source (trees and check lists stay as designed, texts empty).
IFeatureSource* BindFeatureSource(IFeatureSource* source);
IFeatureSource* FeatureSource();

// While set, the control handlers do nothing; binding, unbinding and the
// refreshes set it.
bool& HandlersMuted();

// Binds every control of the dialog and the form itself (last), runs the
// component texts and the rules, and calls the change handlers of the kept
// tree views and check lists. Installs the dialog's handler, key and shown
// hooks (the caption and cancel question hooks stay as the caller set them).
// Raises the rules' conversion errors.
void BindDialogControls(TDialogWindow& dialog, const TBindingContext& context);

// Detaches the handlers binding attached, gives a watched memo or rich edit
// its own window procedure back, refreshes the component texts and runs the
// rules. The read-to-the-end mark stays.
void UnbindDialogControls(TDialogWindow& dialog);

// Adds the scroll bars a memo's text needs.
void FitMemoScrollBars(TDialogWindow& dialog, int memo);

// Every "\\" becomes "\"; a leading "\\" (a UNC path) keeps both.
std::wstring CollapseBackslashes(const std::wstring& text);
// The deepest existing folder of a target path (with a trailing "\"), "" when none exists.
std::wstring DeepestExistingFolder(const std::wstring& targetDir);

// The read-to-the-end mark of read-only memos and rich edits.
inline constexpr int64_t kReadToEndMark = 2147483647;
