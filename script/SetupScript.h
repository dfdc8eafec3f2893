#pragma once
// The loaded setup script as the interpreter sees it: parallel per-line text
// lists, parameter stores and a few global tables, plus the routines that
// fetch a line's parameters and expand compiler variables (#NAME#).
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/StringUtils.h"
#include "foundation/Errors.h"

// Case-insensitive hash of the model's hashed lists.
uint64_t HashIgnoreCase(std::wstring_view text);
// SameText for views: equal ignoring case, the system deciding beyond ASCII.
bool SameTextView(std::wstring_view a, std::wstring_view b);

// Ordered text list with a case-insensitive hash index for IndexOf, so
// look-ups by content stay constant-time however long the script is.
class THashedStringList {
public:
  THashedStringList() = default;
  THashedStringList(std::initializer_list<std::wstring> items);

  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  const std::wstring& operator[](int index) const { return items_[static_cast<size_t>(index)]; }
  // Empty text for an index outside the list.
  const std::wstring& At(int index) const;
  const std::vector<std::wstring>& Items() const { return items_; }

  void Add(const std::wstring& item);
  void Add(std::wstring&& item);
  void Insert(int index, const std::wstring& item);
  void Delete(int index);
  void Set(int index, const std::wstring& item);
  void Clear();
  void Assign(const std::vector<std::wstring>& items);

  // First index whose item equals TEXT without regard to case, -1 when none.
  int IndexOf(const std::wstring& text) const;
  // The same, among the items at or after START (a linear scan).
  int IndexOfFrom(const std::wstring& text, int start) const;

private:
  struct TSlot {
    uint64_t Hash;
    int Index; // -1: empty
  };
  void Rebuild();
  void IndexItem(int index);
  void GrowIndex();

  std::vector<std::wstring> items_;
  // Open-addressing table of case-folded hashes: one slot per distinct text,
  // pointing at its first item. No allocation per item, which matters when a
  // long script is read.
  std::vector<TSlot> slots_;
  size_t used_ = 0;
};

// Per-line texts that repeat from line to line (command names, flags,
// media folders, include markers): each distinct text is kept once and a
// line holds its number, so a long script costs four bytes a line here.
class TInternedTextList {
public:
  TInternedTextList() = default;
  template <typename T> TInternedTextList(std::initializer_list<T> items) {
    for (const auto& item : items) Add(item);
  }

  int Count() const { return static_cast<int>(ids_.size()); }
  bool Empty() const { return ids_.empty(); }
  const std::wstring& operator[](int index) const { return distinct_[ids_[static_cast<size_t>(index)]]; }
  // Empty text for an index outside the list.
  const std::wstring& At(int index) const;
  std::vector<std::wstring> Items() const;

  // Number of the item's text among the distinct texts: equal texts (exactly,
  // case included) have equal numbers, so a scan can decide once per text.
  uint32_t IdAt(int index) const { return ids_[static_cast<size_t>(index)]; }
  int DistinctCount() const { return static_cast<int>(distinct_.size()); }
  const std::wstring& Distinct(uint32_t id) const { return distinct_[id]; }

  void Add(std::wstring_view item);
  void Reserve(size_t count) { ids_.reserve(count); }
  void Clear();

private:
  uint32_t Intern(std::wstring_view item);

  std::vector<uint32_t> ids_;
  std::vector<std::wstring> distinct_;
  // Open addressing over the distinct texts: id + 1, 0 for an empty slot.
  std::vector<uint32_t> slots_;
};

// The script data as one UTF-16 text, filled once by the reader. Its room is
// not cleared first: the reader writes every unit, and clearing would touch
// each page of a long script one more time.
class TScriptText {
public:
  explicit TScriptText(size_t size) : units_(std::make_unique_for_overwrite<wchar_t[]>(size)), size_(size) {}
  wchar_t* data() { return units_.get(); }
  const wchar_t* data() const { return units_.get(); }
  size_t size() const { return size_; }
  // Text that came out shorter than its room (UTF-8 converted in place) ends at SIZE.
  void Shorten(size_t size) { size_ = std::min(size, size_); }

private:
  std::unique_ptr<wchar_t[]> units_;
  size_t size_;
};

// Texts that differ from line to line (line keys, source references, the
// parameter store). An item is a view into the script data's own UTF-16 text
// when the reader shares it with the list, else a copy in the list's blocks,
// which never move: a long script costs little more than its text and eight
// bytes an item, and reading grows no copies.
class TTextList {
public:
  TTextList() = default;
  template <typename T> TTextList(std::initializer_list<T> items) {
    for (const auto& item : items) Add(item);
  }
  TTextList(const TTextList& other);
  TTextList& operator=(const TTextList& other);
  TTextList(TTextList&&) noexcept = default;
  TTextList& operator=(TTextList&&) noexcept = default;

  int Count() const { return static_cast<int>(spans_.size()); }
  bool Empty() const { return spans_.empty(); }
  std::wstring_view operator[](int index) const { return View(spans_[static_cast<size_t>(index)]); }
  // Empty text for an index outside the list.
  std::wstring_view At(int index) const;
  std::vector<std::wstring> Items() const;

  // Items that lie inside TEXT are kept as views from then on; the list holds TEXT.
  void ShareText(std::shared_ptr<const TScriptText> text);
  void Add(std::wstring_view item);
  void Reserve(size_t count) { spans_.reserve(count); }
  void Clear();
  // Calls FN(index, text) for every item in order.
  template <typename Fn> void ForEach(Fn fn) const {
    for (size_t i = 0; i < spans_.size(); ++i) fn(static_cast<int>(i), View(spans_[i]));
  }

private:
  // Position of an item: in the shared text, or with kOwnText set in the blocks.
  struct TSpan {
    uint32_t Begin;
    uint32_t Length;
  };
  static constexpr uint32_t kOwnText = 0x80000000u;
  struct TBlock {
    std::unique_ptr<wchar_t[]> Text;
    uint32_t Base;     // position of its first character among all the blocks' text
    uint32_t Capacity; // in characters
  };
  std::wstring_view View(TSpan span) const {
    if (span.Length == 0) return {};
    if (!(span.Begin & kOwnText)) return {shared_->data() + span.Begin, span.Length};
    return OwnView(span);
  }
  std::wstring_view OwnView(TSpan span) const;

  std::shared_ptr<const TScriptText> shared_;
  std::vector<TBlock> blocks_;
  uint32_t used_ = 0; // characters used in the last block
  std::vector<TSpan> spans_;
};

// A parameter store: the texts of the lines' parameters, each line's key
// followed by its parameters, with a case-insensitive index for IndexOf. The
// index is made at the first IndexOf: a run finds its lines' parameters
// through KeyPositions, which needs none.
class TParameterStore {
public:
  TParameterStore() = default;
  template <typename T> TParameterStore(std::initializer_list<T> items) {
    for (const auto& item : items) Add(item);
  }

  int Count() const { return texts_.Count(); }
  bool Empty() const { return texts_.Empty(); }
  std::wstring_view operator[](int index) const { return texts_[index]; }
  std::wstring_view At(int index) const { return texts_.At(index); }
  std::vector<std::wstring> Items() const { return texts_.Items(); }

  void ShareText(std::shared_ptr<const TScriptText> text) { texts_.ShareText(std::move(text)); }
  void Add(std::wstring_view item) { texts_.Add(item); }
  void Reserve(size_t count) { texts_.Reserve(count); }
  void Clear();
  // First index whose item equals TEXT without regard to case, -1 when none.
  int IndexOf(std::wstring_view text) const;
  // IndexOf of every item of KEYS, in one pass over the store.
  std::vector<int32_t> KeyPositions(const TTextList& keys) const;

private:
  struct TSlot {
    uint32_t Index; // item index + 1, 0: empty
    uint32_t Hash;
  };
  void IndexItems() const;

  TTextList texts_;
  // The index, grown to cover every item before a look-up.
  mutable std::vector<TSlot> slots_;
  mutable int indexed_ = 0;
  mutable size_t used_ = 0;
};

using TParameterStores = std::vector<std::shared_ptr<TParameterStore>>;

struct TScriptIndex;

struct TSetupScript {
  // One entry per script line, index 0 first.
  TInternedTextList CommandNames;
  TTextList LineKeys;
  TInternedTextList LineFlags; // "C" marks a disabled line
  TInternedTextList MediaFolders;
  TTextList SourceRefs;             // source file, "*", 0-based line in it
  TInternedTextList IncludeMarkers; // result variable or "0", "*", include depth

  // The store read with the script data; it joins ParameterStores once the
  // start-up windows are up (AttachScriptStore).
  std::shared_ptr<TParameterStore> ScriptStore;
  TParameterStores ParameterStores;

  TTextList PluginCommands; // views into the script data's text, like the line keys
  std::vector<std::wstring> ProtectedValues; // name, scrambled value, ...
  std::vector<std::wstring> ComponentSizes;  // name, size in bytes, ...
  THashedStringList WebMediaFiles;           // media folder, file path, target folder, ...
  THashedStringList CommandHeaders;          // header id, line index, ...
  THashedStringList CompilerVariables;       // NAME, VALUE, ... (names may repeat)
  THashedStringList FileGroups;

  // Line-aligned translation tables, loaded when LANGUAGE changes.
  THashedStringList TranslationMap;
  THashedStringList TranslationKeys;
  THashedStringList TranslationText;
  THashedStringList TranslationOriginal;

  std::wstring ProductCode;
  std::wstring Title;
  std::wstring Publisher;
  std::wstring Contact;
  std::wstring HelpLink;
  std::wstring UpdateInfoUrl;
  std::wstring Comments;
  std::wstring Version;
  std::wstring RevisionCode;
  std::wstring InstalledRevisionCode;
  std::wstring DefaultLanguage;
  bool OfferLanguageDialog = false;
  int32_t BuildMode = 0;
  int64_t CodePage = 0;
  int64_t TotalSize = 0;

  // Compiler switches the start-up reads right after the data.
  std::wstring LocalizationPrecedence;
  bool CloakDialogLoader = false;

  // Set while the preamble switches every operation off, where lines without a header are expected.
  bool HeaderCheckSuspended = false;

  // What the check and the run resolve once for these lines (script/ScriptIndex.h).
  std::shared_ptr<TScriptIndex> Index;

  int LineCount() const { return CommandNames.Count(); }
  // A line is disabled when its flag is "C"; a missing flag means enabled.
  bool IsLineDisabled(int line) const {
    const std::wstring& flag = LineFlags.At(line);
    return flag.size() == 1 && flag[0] == L'C';
  }
  // Frees the per-line lists and the stores, keeping the global tables.
  void FreeLines();
  void Clear();
};

// The process's one script model.
TSetupScript& SetupScript();

// Build modes of the script data.
inline constexpr int32_t kBuildModeWebDownload = 2;
inline constexpr int32_t kBuildModeRevisionCache = 3;

// Moves the store read with the script data into ParameterStores.
void AttachScriptStore(TSetupScript& script);

// Parameter N of the line with KEY from the first store that holds KEY (N = 0
// gives the key); empty when no store holds it or the store ends early.
std::wstring ScriptLineParam(const TParameterStores& stores, std::wstring_view key, int n);
// The same as a view into the store, valid while the store lives.
std::wstring_view ScriptLineParamView(const TParameterStores& stores, std::wstring_view key, int n);

// Replaces #NAME# (any case) by the compiler variable's value, again and again
// while values bring new references. A value that is its own reference ends
// with the pass that changes nothing; one that grows with every pass raises
// EScriptError once the text or the work spent on it passes a bound.
std::wstring ExpandCompilerVariables(const std::wstring& text);
std::wstring ExpandCompilerVariables(const std::wstring& text, const THashedStringList& variables);

// Value after the first even-position NAME (any case); empty when absent.
std::wstring GetCompilerVariable(const std::wstring& name);
std::wstring GetCompilerVariable(const std::wstring& name, const THashedStringList& variables);
bool GetCompilerVariableBool(const std::wstring& name);

// Scrambled value stored under NAME (any case); empty when none.
std::wstring ProtectedValueLookup(const std::wstring& name);
std::wstring ProtectedValueLookup(const std::wstring& name, const std::vector<std::wstring>& values);
// Raises EConvertError when STORED is not the hexadecimal form it must be.
std::wstring DescrambleValue(const std::wstring& stored);

// Errors of the script model; the message is the text the user sees.
class EScriptError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

inline constexpr const wchar_t* kMissingCommandHeaders = L"Unable to obtain command headers. Please rebuild your project.";
// Header id of LINEINDEX's install operation; raises EScriptError when it has none.
std::wstring CommandHeaderOfLine(const TInternedTextList& commandNames, int lineIndex);

// Translation of parameter N of the line with KEY, or TEXT when none applies.
std::wstring LocalizedParam(const std::wstring& text, std::wstring_view key, int n);

// Comma text in which blanks no longer split unquoted items (plug-in calls).
std::wstring NormalizeCommaText(const std::wstring& text);

// The setup ran from a drive that is not a fixed disk and its folder is gone.
bool IsSourceMediaRemoved();
