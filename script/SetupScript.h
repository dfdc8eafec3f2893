#pragma once
// The loaded setup script as the interpreter sees it: parallel per-line text
// lists, parameter stores and a few global tables, plus the routines that
// fetch a line's parameters and expand compiler variables (#NAME#).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "foundation/Errors.h"

// Case-insensitive hash of the model's hashed lists.
uint64_t HashIgnoreCase(const std::wstring& text);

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

using TParameterStore = THashedStringList;
using TParameterStores = std::vector<std::shared_ptr<TParameterStore>>;

struct TSetupScript {
  // One entry per script line, index 0 first.
  THashedStringList CommandNames;
  THashedStringList LineKeys;
  THashedStringList LineFlags; // "C" marks a disabled line
  THashedStringList MediaFolders;
  THashedStringList SourceRefs;     // source file, "*", 0-based line in it
  THashedStringList IncludeMarkers; // result variable or "0", "*", include depth

  // The store read with the script data; it joins ParameterStores once the
  // start-up windows are up (AttachScriptStore).
  std::shared_ptr<TParameterStore> ScriptStore;
  TParameterStores ParameterStores;

  std::vector<std::wstring> PluginCommands;
  std::vector<std::wstring> ProtectedValues; // name, scrambled value, ...
  std::vector<std::wstring> ComponentSizes;  // name, size in bytes, ...
  THashedStringList WebMediaFiles;           // media folder, file path, target folder, ...
  THashedStringList CommandHeaders;          // header id, line index, ...
  THashedStringList CompilerVariables;       // NAME, VALUE, ... (names may repeat)
  THashedStringList FileGroups;
  THashedStringList Labels; // upper-cased label, line index (filled before the first line)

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

  int LineCount() const { return CommandNames.Count(); }
  // A line is disabled when its flag is "C"; a missing flag means enabled.
  bool IsLineDisabled(int line) const { return LineFlags.At(line) == L"C"; }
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
std::wstring ScriptLineParam(const TParameterStores& stores, const std::wstring& key, int n);

// Replaces #NAME# (any case) by the compiler variable's value, again and again
// while values bring new references; a self-referring value stops after a
// bounded number of substitutions with the rest left as it stands.
std::wstring ExpandCompilerVariables(const std::wstring& text);
std::wstring ExpandCompilerVariables(const std::wstring& text, const THashedStringList& variables);
inline constexpr int kMaxCompilerSubstitutions = 10000;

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
std::wstring CommandHeaderOfLine(const THashedStringList& commandNames, int lineIndex);

// Translation of parameter N of the line with KEY, or TEXT when none applies.
std::wstring LocalizedParam(const std::wstring& text, const std::wstring& key, int n);

// Comma text in which blanks no longer split unquoted items (plug-in calls).
std::wstring NormalizeCommaText(const std::wstring& text);

// The setup ran from a drive that is not a fixed disk and its folder is gone.
bool IsSourceMediaRemoved();
