#include "script/SetupScript.h"

#include "foundation/StringUtils.h"

#include <windows.h>

#include "foundation/Collections.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"

namespace {

const std::wstring kEmptyText;

// Line keys and texts are mostly ASCII; only other text goes to the system.
wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Each pair of hexadecimal digits becomes one character; a last odd one is dropped.
std::wstring HexPairsToText(const std::wstring& text, bool lowDigitFirst) {
  std::wstring out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int first = HexDigit(text[i]);
    int second = HexDigit(text[i + 1]);
    if (first < 0 || second < 0) throw EConvertError("Protected value is not in hexadecimal form");
    out.push_back(static_cast<wchar_t>(lowDigitFirst ? second * 16 + first : first * 16 + second));
  }
  return out;
}

// Case-insensitive replace of every occurrence; counts the substitutions made
// against BUDGET and stops when it is spent.
bool ReplaceAllIgnoreCase(std::wstring& text, const std::wstring& upperPattern, const std::wstring& value,
                          int& budget) {
  if (upperPattern.empty() || text.size() < upperPattern.size()) return false;
  std::wstring upper = UpperCase(text);
  size_t pos = upper.find(upperPattern);
  if (pos == std::wstring::npos) return false;
  std::wstring out;
  size_t last = 0;
  bool changed = false;
  while (pos != std::wstring::npos && budget > 0) {
    out.append(text, last, pos - last);
    out.append(value);
    last = pos + upperPattern.size();
    --budget;
    changed = true;
    pos = upper.find(upperPattern, last);
  }
  out.append(text, last, std::wstring::npos);
  text.swap(out);
  return changed;
}

} // namespace

uint64_t HashIgnoreCase(const std::wstring& text) {
  constexpr uint64_t kFnvOffset = 14695981039346656037ull;
  constexpr uint64_t kFnvPrime = 1099511628211ull;
  uint64_t hash = kFnvOffset;
  for (wchar_t c : text) {
    wchar_t folded = UpperAscii(c);
    if (c >= 0x80) CharUpperBuffW(&folded, 1);
    hash = (hash ^ static_cast<uint16_t>(folded)) * kFnvPrime;
  }
  return hash;
}

// ---- THashedStringList ----------------------------------------------------

THashedStringList::THashedStringList(std::initializer_list<std::wstring> items) {
  for (const auto& item : items) Add(item);
}

const std::wstring& THashedStringList::At(int index) const {
  if (index < 0 || index >= Count()) return kEmptyText;
  return items_[static_cast<size_t>(index)];
}

void THashedStringList::Add(const std::wstring& item) {
  items_.push_back(item);
  IndexItem(Count() - 1);
}

void THashedStringList::Add(std::wstring&& item) {
  items_.push_back(std::move(item));
  IndexItem(Count() - 1);
}

void THashedStringList::IndexItem(int index) {
  if ((used_ + 1) * 2 > slots_.size()) GrowIndex();
  const std::wstring& item = items_[static_cast<size_t>(index)];
  uint64_t hash = HashIgnoreCase(item);
  size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    TSlot& slot = slots_[i];
    if (slot.Index < 0) {
      slot = {hash, index};
      ++used_;
      return;
    }
    // An earlier equal item keeps answering.
    if (slot.Hash == hash && SameText(items_[static_cast<size_t>(slot.Index)], item)) return;
  }
}

void THashedStringList::GrowIndex() {
  constexpr size_t kMinimumSlots = 16;
  std::vector<TSlot> old;
  old.swap(slots_);
  slots_.assign(std::max(kMinimumSlots, old.size() * 2), TSlot{0, -1});
  size_t mask = slots_.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Index < 0) continue;
    size_t i = static_cast<size_t>(slot.Hash) & mask;
    while (slots_[i].Index >= 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void THashedStringList::Insert(int index, const std::wstring& item) {
  if (index < 0 || index > Count()) throw EArgumentOutOfRangeException();
  items_.insert(items_.begin() + index, item);
  Rebuild();
}

void THashedStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  items_.erase(items_.begin() + index);
  Rebuild();
}

void THashedStringList::Set(int index, const std::wstring& item) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  items_[static_cast<size_t>(index)] = item;
  Rebuild();
}

void THashedStringList::Clear() {
  items_.clear();
  slots_.clear();
  used_ = 0;
}

void THashedStringList::Assign(const std::vector<std::wstring>& items) {
  items_ = items;
  Rebuild();
}

int THashedStringList::IndexOf(const std::wstring& text) const {
  if (slots_.empty()) return -1;
  uint64_t hash = HashIgnoreCase(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (slot.Index < 0) return -1;
    if (slot.Hash == hash && SameText(items_[static_cast<size_t>(slot.Index)], text)) return slot.Index;
  }
}

int THashedStringList::IndexOfFrom(const std::wstring& text, int start) const {
  int first = IndexOf(text);
  if (first < 0 || first >= start) return first;
  for (int i = std::max(start, 0); i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)], text)) return i;
  return -1;
}

void THashedStringList::Rebuild() {
  slots_.clear();
  used_ = 0;
  for (int i = 0; i < Count(); ++i) IndexItem(i);
}

// ---- the model ------------------------------------------------------------

void TSetupScript::Clear() { *this = TSetupScript(); }

TSetupScript& SetupScript() {
  static TSetupScript script;
  return script;
}

void AttachScriptStore(TSetupScript& script) {
  if (script.ScriptStore) script.ParameterStores.push_back(std::move(script.ScriptStore));
  script.ScriptStore.reset();
}

std::wstring ScriptLineParam(const TParameterStores& stores, const std::wstring& key, int n) {
  for (const auto& store : stores) {
    if (!store) continue;
    int pos = store->IndexOf(key);
    if (pos < 0) continue;
    // A store that ends before the parameter answers empty rather than reading past its end.
    if (n < 0) return {};
    return store->At(pos + n);
  }
  return {};
}

std::wstring ExpandCompilerVariables(const std::wstring& text) {
  return ExpandCompilerVariables(text, SetupScript().CompilerVariables);
}

std::wstring ExpandCompilerVariables(const std::wstring& text, const THashedStringList& variables) {
  if (text.find(L'#') == std::wstring::npos) return text;
  int budget = kMaxCompilerSubstitutions;
  std::wstring result = text;
  // Each pass replaces every defined name once; a pass that changes nothing ends it.
  while (budget > 0) {
    std::wstring before = result;
    for (int i = 0; i + 1 < variables.Count() && budget > 0; i += 2) {
      std::wstring pattern = L"#" + UpperCase(variables[i]) + L"#";
      ReplaceAllIgnoreCase(result, pattern, variables[i + 1], budget);
    }
    if (result.find(L'#') == std::wstring::npos || result == before) break;
  }
  return result;
}

std::wstring GetCompilerVariable(const std::wstring& name) {
  return GetCompilerVariable(name, SetupScript().CompilerVariables);
}

std::wstring GetCompilerVariable(const std::wstring& name, const THashedStringList& variables) {
  // A value may equal a name; only even positions hold names.
  for (int pos = variables.IndexOf(name); pos >= 0; pos = variables.IndexOfFrom(name, pos + 1))
    if (pos % 2 == 0) return variables.At(pos + 1);
  return {};
}

bool GetCompilerVariableBool(const std::wstring& name) {
  try {
    return TextToBool(GetCompilerVariable(name));
  } catch (...) {
    return false;
  }
}

std::wstring ProtectedValueLookup(const std::wstring& name) {
  return ProtectedValueLookup(name, SetupScript().ProtectedValues);
}

std::wstring ProtectedValueLookup(const std::wstring& name, const std::vector<std::wstring>& values) {
  for (size_t i = 0; i < values.size(); i += 2)
    if (SameText(values[i], name)) return i + 1 < values.size() ? values[i + 1] : std::wstring();
  return {};
}

std::wstring DescrambleValue(const std::wstring& stored) {
  std::wstring step = HexPairsToText(stored, false);
  for (size_t i = 0; i < step.size(); ++i)
    step[i] = static_cast<wchar_t>(static_cast<uint16_t>(step[i]) ^ static_cast<uint16_t>(i));
  return HexPairsToText(step, true);
}

// ---- command headers ------------------------------------------------------

std::wstring CommandHeaderOfLine(const THashedStringList& commandNames, int lineIndex) {
  if (SameText(GetVariable(L"NATIVE_ENGINE"), L"TRUE") &&
      commandNames.At(lineIndex).rfind(L"Install ", 0) != 0)
    return {};
  const TSetupScript& script = SetupScript();
  const auto& headers = script.CommandHeaders;
  std::wstring id;
  int pos = headers.IndexOf(std::to_wstring(lineIndex));
  if (pos >= 1) id = headers.At(pos - 1);
  if (id.empty() && !script.HeaderCheckSuspended) throw EScriptError(kMissingCommandHeaders);
  return id;
}

// ---- translations ---------------------------------------------------------

std::wstring LocalizedParam(const std::wstring& text, const std::wstring& key, int n) {
  static const std::wstring kLocModeReference = L"#LOCMODE#";
  const TSetupScript& script = SetupScript();
  std::wstring mode = ExpandCompilerVariables(kLocModeReference);
  if (mode == kLocModeReference) mode = L"NEWONLY";
  mode = UpperCase(mode);
  if (mode == L"VARSONLY" &&
      !(key.find(L"CODEGEAR$") != std::wstring::npos && key.find(L"$CODEGEAR") != std::wstring::npos))
    return text;
  int k = script.TranslationKeys.IndexOf(key);
  if (k < 0 || n < 1) return text;
  // Translation files of another build may be shorter or shifted: untranslated beats a crash.
  int entry = k + n - 1;
  if (entry >= script.TranslationText.Count()) return text;
  if (mode == L"NEWONLY" &&
      (entry >= script.TranslationOriginal.Count() || script.TranslationOriginal[entry] != text))
    return text;
  return ExpandCompilerVariables(script.TranslationText[entry]);
}

// ---- other fetch helpers --------------------------------------------------

std::wstring NormalizeCommaText(const std::wstring& text) {
  static const std::wstring kSpaceSafe = L"$SPACE_SAFE$";
  std::wstring safe;
  for (wchar_t c : text) {
    if (c == L' ') safe += kSpaceSafe;
    else safe.push_back(c);
  }
  std::vector<std::wstring> items = CommaTextToList(safe);
  const std::wstring upperMarker = UpperCase(kSpaceSafe);
  for (auto& item : items) {
    int unlimited = INT32_MAX;
    ReplaceAllIgnoreCase(item, upperMarker, L" ", unlimited);
  }
  return ListToCommaText(items);
}

bool IsSourceMediaRemoved() {
  std::wstring exeDir = GetVariable(L"EXEDIR");
  if (exeDir.size() < 2) return false;
  std::wstring root;
  if (exeDir[1] == L':') {
    root = exeDir.substr(0, 2) + L"\\";
  } else if (exeDir.rfind(L"\\\\", 0) == 0) {
    // \\server\share\ is the root of a network path.
    size_t server = exeDir.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? server : exeDir.find(L'\\', server + 1);
    root = share == std::wstring::npos ? exeDir + L"\\" : exeDir.substr(0, share + 1);
  } else {
    return false;
  }
  if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED) return false;
  DWORD attributes = GetFileAttributesW(exeDir.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
