#pragma once
// The component (feature) model: names, states, descriptions, sizes and the
// deleted, invisible and fixed-choice lists, with the queries the commands
// and the dialogs ask, and the filling of a feature tree and a check list
// behind small control interfaces. Names compare without regard to case;
// levels of the feature tree are separated by "\".
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/SetupScript.h"

// Defined by the preamble; never shown in a tree or check list.
inline constexpr const wchar_t* kPredefinedComponent = L"QUIL-PREDEF-COMPONENT";

class TComponentModel {
public:
  THashedStringList Names;
  std::vector<std::wstring> States; // "TRUE"/"FALSE" as written, parallel to Names
  std::vector<std::wstring> Descriptions; // may be shorter than Names
  THashedStringList Deleted;
  THashedStringList Invisible;
  THashedStringList FixedChoice;
  // Bytes of the components the earlier installation left selected.
  int64_t InstalledTotal = 0;

  // Name, size, name, size, ... (not parallel to Names).
  const std::vector<std::wstring>& SizePairs() const { return sizePairs_; }
  void SetSizePairs(std::vector<std::wstring> pairs);
  void AppendSizePair(const std::wstring& name, const std::wstring& size);
  // Position of NAME's first size entry, looking at name positions only; -1 when none.
  int SizeEntry(const std::wstring& name) const;
  // Replaces the size after the name at ENTRY.
  void SetSizeAt(int entry, const std::wstring& size);

  int ComponentIndex(const std::wstring& name) const { return Names.IndexOf(name); }
  bool ComponentExists(const std::wstring& name) const { return ComponentIndex(name) != -1; }
  bool IsDeleted(const std::wstring& name) const { return Deleted.IndexOf(name) != -1; }
  bool IsInvisible(const std::wstring& name) const { return Invisible.IndexOf(name) != -1; }
  bool HasFixedChoice(const std::wstring& name) const { return FixedChoice.IndexOf(name) != -1; }
  // The name or one of its ancestors is invisible / of fixed choice.
  bool IsHidden(const std::wstring& name) const;
  bool IsChoiceFixed(const std::wstring& name) const;
  // Exists, is not deleted and its state is true.
  bool GetState(const std::wstring& name) const;
  std::wstring GetDescription(const std::wstring& name) const;
  // 0 without a size entry; raises EConvertError for a size that is no number.
  int64_t GetSize(const std::wstring& name) const;
  // Sizes of the selected, undeleted components less InstalledTotal (may be negative).
  int64_t GetRequiredSpace() const;

  void Define(const std::wstring& name, const std::wstring& description, bool selected);
  void SetState(const std::wstring& name, bool selected);
  void SetStateAt(int index, bool selected);
  // Empties every list except the size pairs.
  void Clear();

private:
  std::vector<std::wstring> sizePairs_;
  // Upper-cased name -> its first name position in sizePairs_.
  std::unordered_map<std::wstring, int> sizeIndex_;
};

// The bound run's model.
TComponentModel& Components();

// NAME less its last level ("A\B\C" -> "A\B"); empty for a top-level name.
std::wstring ComponentParent(const std::wstring& name);

// Sizes as the dialogs show them: bytes below 1 MiB, KB below 1 GiB, else MB,
// digits grouped by SEPARATOR ("1,234 KB", "-1 bytes").
struct TSizeUnits {
  std::wstring Bytes, Kilobytes, Megabytes;
};
std::wstring FormatSize(int64_t bytes, const std::wstring& separator, const TSizeUnits& units);
// With the user's thousands separator and the engine's unit texts.
std::wstring FormatSize(int64_t bytes);

// Bytes free to the user on TARGETDIR's drive; -1 when TARGETDIR is empty.
int64_t GetTargetFreeSpace();
int64_t GetRemainingSpace();
std::wstring GetRequiredSpaceText();
std::wstring GetFreeSpaceText();
std::wstring GetRemainingSpaceText();
std::wstring GetComponentSizeText(const std::wstring& name);

// A feature tree as the filling needs it; the dialogs bind it to their tree view.
class IComponentTree {
public:
  using TNode = intptr_t;
  static constexpr TNode kNoNode = 0;
  virtual ~IComponentTree() = default;
  virtual void Clear() = 0;
  // A new last child of PARENT (kNoNode: a root node).
  virtual TNode AddNode(TNode parent, const std::wstring& text) = 0;
  virtual void SetNodeImage(TNode node, int imageIndex) = 0;
  virtual void SetNodeData(TNode node, intptr_t data) = 0;
};

// A check list box of top-level components.
class IComponentCheckList {
public:
  virtual ~IComponentCheckList() = default;
  virtual void Clear() = 0;
  virtual void AddItem(const std::wstring& text, bool checked) = 0;
  virtual int Count() const = 0;
  virtual std::wstring ItemText(int index) const = 0;
  virtual bool IsChecked(int index) const = 0;
  virtual void SetChecked(int index, bool checked) = 0;
};

// Node images: 1 for a selected component, 0 otherwise; node data: the
// component's index + 1 (0 for a level that is no component).
void FillComponentTree(const TComponentModel& model, IComponentTree& tree);
void FillComponentCheckList(const TComponentModel& model, IComponentCheckList& box);
// Takes the user's check marks into the states of each item's component and
// its descendants; a component of fixed choice puts its mark back.
void ReadComponentCheckList(TComponentModel& model, IComponentCheckList& box);
