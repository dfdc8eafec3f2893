#pragma once
// The process-wide script variable store and the access layer every part of
// the engine reads and writes variables through.
#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Collections.h"

class TVariableManager {
public:
  TVariableManager(bool caseSensitive, bool lockReads);
  TVariableManager(const TVariableManager&) = delete;
  TVariableManager& operator=(const TVariableManager&) = delete;

  void Define(const std::wstring& name, const std::wstring& value);
  void SetItem(const std::wstring& name, const std::wstring& value) { Define(name, value); }
  std::wstring GetItem(const std::wstring& name);
  bool Exists(const std::wstring& name);
  void Delete(const std::wstring& name);
  // Both clear the list first and return its new line count.
  int ListNames(std::vector<std::wstring>& list);
  int ListPairs(std::vector<std::wstring>& list);
  std::wstring Expand(const std::wstring& text);
  std::wstring ExpandQuoted(const std::wstring& text);

  // Grows with every definition, assignment and deletion: a reader that saw
  // the same number before knows that no variable changed since.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // The same, counting only writes of the watched names (any case): the
  // interpreter watches the variables it re-reads before every line.
  void SetWatchedNames(const std::vector<std::wstring>& names);
  uint64_t WatchedGeneration() const { return watchedGeneration_.load(std::memory_order_acquire); }

  // Several table operations under one hold (progress reporting, workers).
  void Lock(bool forWrite);
  void Unlock(bool forWrite);
  TStringHashTable& Table() { return table_; }

  // A name hashed once, for a writer that writes it many times a second.
  struct TPreparedName {
    std::wstring Name;
    uint32_t Hash = 0;
  };
  TPreparedName Prepare(const std::wstring& name) const { return {name, table_.Hash(name)}; }
  // For a caller that holds the lock (TVariableLock): Define, with the value
  // copied into the stored text (no allocation when it fits), and the stored
  // value or nullptr, valid while the lock is held.
  void DefineHeld(const TPreparedName& name, std::wstring_view value);
  const std::wstring* FindHeld(const TPreparedName& name) const { return table_.FindValue(name.Name, name.Hash); }

private:
  int List(std::vector<std::wstring>& list, bool withValues);
  std::wstring ExpandWith(const std::wstring& text, bool quoted);
  bool ExpandFlat(const std::wstring& text, bool quoted, std::wstring& out);
  bool Lookup(const std::wstring& name, std::wstring& value);

  std::recursive_mutex storeLock_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> watchedGeneration_{0};
  std::vector<std::wstring> watched_;
  void NoteWrite(const std::wstring& name);
  bool lockReads_;
  TStringHashTable table_;
};

// Holds the store's lock for a scope.
class TVariableLock {
public:
  explicit TVariableLock(TVariableManager& store, bool forWrite = true) : store_(store), write_(forWrite) {
    store_.Lock(write_);
  }
  ~TVariableLock() { store_.Unlock(write_); }
  TVariableLock(const TVariableLock&) = delete;
  TVariableLock& operator=(const TVariableLock&) = delete;

private:
  TVariableManager& store_;
  bool write_;
};

// The one store of the process.
TVariableManager& Variables();

// Command texts that may still assign a protected name.
inline constexpr const wchar_t* kInjectOverrideCommand = L"Inject Override Command Line";
inline constexpr const wchar_t* kInjectOverrideCommandEx = L"Inject Override Command Line Ex";
// Marker of GetBindingValueOrMarker for an undefined name.
inline constexpr const wchar_t* kUndefinedMarker = L"$QUILNX$";

std::wstring GetVariable(const std::wstring& name);
void SetVariable(const std::wstring& name, const std::wstring& value, const std::wstring& command);
void SetVariableGuarded(const std::wstring& name, const std::wstring& value, const std::wstring& command);
void DeleteVariable(const std::wstring& name);
bool IsVariableDefined(const std::wstring& name);
std::wstring StripVariableDollars(const std::wstring& text);
bool IsVariableReference(const std::wstring& text, bool referencesOnly);
std::wstring GetBindingValue(const std::wstring& text);
std::wstring GetBindingValueOrMarker(const std::wstring& text);
std::wstring ExpandVariables(const std::wstring& text);
std::wstring ExpandVariablesQuoted(const std::wstring& text);
std::wstring ExpandPathVariables(const std::wstring& text);
void ImportVariables(const std::wstring& commaText);
std::wstring ExportVariables();
void ClearVariables();
bool TextToBool(const std::wstring& text);
std::wstring BoolToText(bool value);
inline std::wstring TrueFalseText(bool value) { return BoolToText(value); }
std::wstring DecodeNewlines(const std::wstring& text);
std::wstring EncodeNewlines(const std::wstring& text);

// Comma text of alternating items, as exchanged with plug-ins and the
// Windows Installer run.
std::wstring ListToCommaText(const std::vector<std::wstring>& items);
std::vector<std::wstring> CommaTextToList(const std::wstring& text);
