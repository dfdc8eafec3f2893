/*
 * Puts create, extract, test, delete and list functions over the C exports of vek.lib, each
 * returning a bool and an error text. They clear the text, run their body inside Guarded and get
 * the function table from ArchiveExports, which prefers the run's replacement, then the process's
 * table, and otherwise loads the library. Unless the caller brings a password callback, extract,
 * test and list put the password in a per-thread holder for the length of one library call.
 * Creation and extraction try again when memory runs out, and extraction can end in a child
 * process. The library's error code is read straight after the call that failed.
 */
#include "system/ArchiveLibrary.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "system/ExtractRoutes.h"

namespace {
constexpr const wchar_t* kLibraryFileName = L"vek.lib";
constexpr const wchar_t* kChildSwitch = L"OutOfProcessExtract";
constexpr const wchar_t* kAllItems = L"*";

// The library the process has: the imports the loader bound, or vek.lib once
// loaded. A loaded module belongs to the process, not to a run, and is never
// unloaded, so its exports stay process-wide.
const TArchiveExports* g_processExports = nullptr;
TArchiveExports g_loaded;
// Guards g_processExports and the filling of g_loaded. It is not recursive, so it must not be held
// while calling BindArchiveLibraryFile, which takes it too.
std::mutex g_processLock;

// The holders of the default callbacks, one per thread: archive workers and
// the GUI thread run archive calls side by side, and the library calls back
// on the thread that made the call with no context of ours, so they cannot
// live in the run. Plain storage, so nothing runs when a
// thread ends: the password is wiped when it is taken and when the call
// that held it returns.
thread_local wchar_t tHeldPassword[kArchivePasswordChars];
// Zero means that no password is held, and HeldPasswordCallback then answers 0.
thread_local size_t tHeldLength = 0;
// Read by DefaultOverwrite, which receives nothing from us in its arguments. ExtractArchiveItems
// sets it before calling the library.
thread_local bool tOverwriteAnswer = false;

void WipeHeldPassword() {
  // Unlike memset, this write is not removed by the optimiser even though nothing reads the buffer
  // afterwards.
  SecureZeroMemory(tHeldPassword, sizeof tHeldPassword);
  tHeldLength = 0;
}

// Holds PASSWORD for the default callback while one library call runs.
class THeldPasswordScope {
public:
  // A thread has a single holder, so a second scope opened inside another would replace its
  // password.
  explicit THeldPasswordScope(const std::wstring& password) { PrimeArchivePassword(password); }
  ~THeldPasswordScope() { WipeHeldPassword(); }
  THeldPasswordScope(const THeldPasswordScope&) = delete;
  THeldPasswordScope& operator=(const THeldPasswordScope&) = delete;
};

std::wstring OwnFolder() {
  std::wstring path = OwnModulePath();
  // Keeps the trailing backslash, so a file name can be appended directly: "C:\App\tool.exe" gives
  // "C:\App\". Without any backslash, npos + 1 wraps to 0 and the folder is empty.
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Looks up the exports by name and reports whether the required ones are there. The three
// lock-memory functions are not part of that test and may be null after a success, so check them
// before use.
bool LoadExports(HMODULE module, TArchiveExports& out) {
  auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  out.CreateArchive = reinterpret_cast<TCreateArchiveFn>(get("CreateArchive"));
  out.ExtractArchive = reinterpret_cast<TExtractArchiveFn>(get("ExtractArchive"));
  out.TestArchive = reinterpret_cast<TTestArchiveFn>(get("TestArchive"));
  out.DeleteFromArchive = reinterpret_cast<TDeleteFromArchiveFn>(get("DeleteFromArchive"));
  out.OpenListArchive = reinterpret_cast<TOpenListArchiveFn>(get("OpenListArchive"));
  out.CloseListArchive = reinterpret_cast<TCloseListArchiveFn>(get("CloseListArchive"));
  out.GetLastArchiveError = reinterpret_cast<TGetLastArchiveErrorFn>(get("GetLastArchiveError"));
  out.AddLockMemoryPrivilege = reinterpret_cast<TLockMemoryFn>(get("AddLockMemoryPrivilege"));
  out.DeleteLockMemoryPrivilege = reinterpret_cast<TLockMemoryFn>(get("DeleteLockMemoryPrivilege"));
  out.CheckLockMemoryPrivilege = reinterpret_cast<TLockMemoryFn>(get("CheckLockMemoryPrivilege"));
  return out.CreateArchive && out.ExtractArchive && out.TestArchive && out.DeleteFromArchive &&
         out.OpenListArchive && out.CloseListArchive && out.GetLastArchiveError;
}

int32_t VEKAPI DefaultError(const wchar_t*, uint32_t) { return 1; }
int32_t VEKAPI DefaultOverwrite(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                uint32_t, uint32_t, uint32_t) {
  // The answer was stored by the same thread, since the library calls back on the thread that
  // called it.
  return tOverwriteAnswer ? kOverwriteAnswerOverwrite : kOverwriteAnswerSkip;
}

// Each item in a buffer of its own, freed after the call, as the library expects.
class TTargetList {
public:
  // With null ITEMS the list stays at a null pointer and count 0, yet Get() still returns a valid
  // address.
  explicit TTargetList(const TStringList* items, bool fixWildcard) {
    if (!items)
      return;
    for (const auto& item : *items) {
      std::wstring text = item;
      if (fixWildcard) {
        // "C:\Data\*.*" becomes "C:\Data\*". Only the first occurrence in an item is replaced.
        size_t at = text.find(L"*.*");
        if (at != std::wstring::npos)
          text.replace(at, 3, L"*");
      }
      auto buffer = std::make_unique<wchar_t[]>(text.size() + 1);
      std::copy(text.begin(), text.end(), buffer.get());
      buffer[text.size()] = 0;
      pointers_.push_back(buffer.get());
      // The raw pointer stays good when the vector grows, because moving a unique_ptr does not
      // move the array it owns.
      buffers_.push_back(std::move(buffer));
    }
    // Done after the loop, since each push_back may relocate the pointer array and leave an
    // earlier data() stale.
    list_.Items = pointers_.empty() ? nullptr : pointers_.data();
    list_.Count = static_cast<uint32_t>(pointers_.size());
  }
  const TSZW_TARGETFILES* Get() const { return &list_; }

private:
  std::vector<std::unique_ptr<wchar_t[]>> buffers_;
  std::vector<wchar_t*> pointers_;
  TSZW_TARGETFILES list_{nullptr, 0};
};

// Keeps the last of case-insensitive duplicates, in their order.
TStringList WithoutDuplicates(const TStringList& items) {
  // From "a.txt", "b.txt", "A.TXT" the result is "b.txt", "A.TXT": an item is dropped if an equal
  // one follows. Comparing pairs takes quadratic time, which shows on very long lists.
  TStringList out;
  for (size_t i = 0; i < items.size(); ++i) {
    bool later = false;
    for (size_t k = i + 1; k < items.size() && !later; ++k)
      later = CompareStringOrdinal(items[i].c_str(), -1, items[k].c_str(), -1, TRUE) == CSTR_EQUAL;
    if (!later)
      out.push_back(items[i]);
  }
  return out;
}

std::wstring WithSlash(std::wstring path) {
  if (!path.empty() && path.back() != L'\\')
    path += L'\\';
  return path;
}

// Passing -1 for both limits asks Windows to move as many pages as it can out of the working set,
// which gives up physical memory before a demanding call.
void TrimWorkingSet() { SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)); }

// Must follow the failed call directly, before another library call can change the code.
uint32_t LastCode() { return ArchiveExports().GetLastArchiveError(); }

// Runs a wrapper body; an ordinary exception becomes the error text.
template <typename F>
bool Guarded(std::wstring& errorText, F&& body) {
  // A body that returns false has to set the error text itself; only a thrown std::exception is
  // turned into text here.
  try {
    return body();
  } catch (const std::exception& e) {
    errorText = ExceptionMessage(e);
    return false;
  }
}

std::wstring LocalDateTimeText(uint64_t utc) {
  // UTC is a FILETIME value, split here into its low and high halves.
  FILETIME ft{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)}, local{};
  WORD dosDate = 0, dosTime = 0;
  SYSTEMTIME st{};
  // The trip through the DOS format and back limits the time to whole two-second steps and to
  // years from 1980 on. A time outside the DOS range fails to convert and yields an empty text.
  if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToDosDateTime(&local, &dosDate, &dosTime) ||
      !DosDateTimeToFileTime(dosDate, dosTime, &local) || !FileTimeToSystemTime(&local, &st))
    return std::wstring();
  wchar_t date[128] = {}, time[128] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128);
  return std::wstring(date) + L" " + time;
}
} // namespace

// Sets the table for the whole process. A replacement set for the run through SetArchiveExports
// still takes precedence.
void SetProcessArchiveExports(const TArchiveExports* exports) {
  std::lock_guard<std::mutex> hold(g_processLock);
  g_processExports = exports;
}

const TArchiveExports* SetArchiveExports(const TArchiveExports* exports) {
  // Returns the previous table so that the caller can put it back. The release half of the
  // exchange pairs with the acquire load in ArchiveExports, so a thread that sees the new pointer
  // also sees the table's contents.
  return ArchiveRunBinding().Exports.exchange(exports, std::memory_order_acq_rel);
}

bool BindArchiveLibraryFile(const std::wstring& path) {
  // With this flag, the DLLs the library depends on are searched for in its own folder instead of
  // the program's. It calls for a full path.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return false;
  std::lock_guard<std::mutex> hold(g_processLock);
  if (!LoadExports(module, g_loaded))
    return false;
  // Published only once the required exports are present, so other threads do not pick up an
  // incomplete table.
  g_processExports = &g_loaded;
  return true;
}

const TArchiveExports& ArchiveExports() {
  if (const TArchiveExports* replaced = ArchiveRunBinding().Exports.load(std::memory_order_acquire))
    return *replaced;
  {
    // The inner block releases the lock before the library is loaded below, where the same lock is
    // taken again.
    std::lock_guard<std::mutex> hold(g_processLock);
    if (g_processExports)
      return *g_processExports;
  }
  // Reached when neither the run nor the process has a table. The exception becomes the error text
  // of the wrapper that asked, through Guarded.
  if (!BindArchiveLibraryFile(OwnFolder() + kLibraryFileName))
    throw EArchiveLibrary("The archive library vek.lib could not be loaded");
  return g_loaded;
}

void SetArchiveProcessorCount(unsigned count) { ArchiveRunBinding().ProcessorCount = count; }

unsigned ArchiveProcessorCount() {
  // Zero means that no count was pinned, so setting 0 returns to the machine's own count.
  if (unsigned pinned = ArchiveRunBinding().ProcessorCount)
    return pinned;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

// The override has three states: 1 and 0 force the answer, and a negative value leaves it to the
// command line.
void SetExtractionChildProcess(bool child) { ArchiveRunBinding().ChildOverride = child ? 1 : 0; }

bool IsExtractionChildProcess() {
  int pinned = ArchiveRunBinding().ChildOverride;
  if (pinned >= 0)
    return pinned == 1;
  int count = 0;
  TLocalMemory<LPWSTR> args(CommandLineToArgvW(GetCommandLineW(), &count));
  // Element 0 is the program, so the switch has to be the first real argument, in exactly this
  // spelling and case. The null test covers a command line that could not be split.
  return args && count >= 2 && std::wstring(args.Get()[1]) == kChildSwitch;
}

std::wstring BuildCompressionSwitches(const std::wstring& level, bool headerEncryption) {
  return BuildCompressionSwitches(level, headerEncryption, ArchiveProcessorCount());
}

void PrimeArchivePassword(const std::wstring& password) {
  // Wiping first ensures that no tail of a longer, earlier password remains behind a shorter one.
  WipeHeldPassword();
  // One place is kept for the terminator, and anything beyond that is cut off. An empty password
  // leaves the length at 0, as if none were held.
  tHeldLength = std::min(password.size(), kArchivePasswordChars - 1);
  std::copy(password.begin(), password.begin() + tHeldLength, tHeldPassword);
}

// Hands the password over once and wipes it, so a second request during the same call gets 0.
// BUFFER must have room for kArchivePasswordChars characters.
int32_t VEKAPI HeldPasswordCallback(wchar_t* buffer) {
  if (!buffer || tHeldLength == 0)
    return 0;
  std::copy(tHeldPassword, tHeldPassword + tHeldLength, buffer);
  buffer[tHeldLength] = 0;
  WipeHeldPassword();
  return 1;
}

void SetOverwriteAnswerFlag(bool overwrite) { tOverwriteAnswer = overwrite; }

// Tries the given switches first and, if they are a generated text and memory runs out, goes on
// with lower levels. Success after a retry is reported like a first success, so the caller does
// not learn that a lower level was used.
bool CreateArchiveFiles(const std::wstring& archive, const std::wstring& password,
                        const std::wstring& switches, uint32_t kind, uint32_t mode,
                        const TStringList* first, const TStringList* second,
                        TArchiveProgressProc progress, TArchiveErrorProc error,
                        std::wstring& errorText) {
  errorText.clear();
  return Guarded(errorText, [&]() {
    const TArchiveExports& lib = ArchiveExports();
    TStringList firstItems = first ? WithoutDuplicates(*first) : TStringList();
    TStringList secondItems = second ? WithoutDuplicates(*second) : TStringList();
    TTargetList firstList(first ? &firstItems : nullptr, true), secondList(second ? &secondItems : nullptr, true);
    if (!error)
      error = DefaultError;

    // Which generated level the text is, for the out-of-memory retries.
    int level = -1;
    bool header = false;
    // Compares the switches with the six texts generated for levels 4, 3 and 2, with and without
    // header encryption. Level 1 is left out because there is nothing below it to fall back to.
    for (int d : {4, 3, 2}) {
      for (bool he : {true, false}) {
        if (level < 0 && CompareStringOrdinal(switches.c_str(), -1,
                                              BuildCompressionSwitches(std::to_wstring(d), he).c_str(),
                                              -1, TRUE) == CSTR_EQUAL) {
          level = d;
          header = he;
        }
      }
    }
    TrimWorkingSet();
    auto attempt = [&](const std::wstring& text) {
      if (lib.CreateArchive(archive.c_str(), kind, firstList.Get(), secondList.Get(), mode, text.c_str(),
                            password.c_str(), progress, error, 0))
        return true;
      // The retry loop below compares this text, so it must stay the plain ArchiveErrorText of the
      // code.
      errorText = ArchiveErrorText(LastCode());
      return false;
    };
    if (attempt(switches)) {
      errorText.clear();
      return true;
    }
    // Switches that match no generated text are tried once, as there is no telling how to lower
    // them.
    if (level < 0)
      return false;
    // Level 4 falls back to 3, then 2, then 1, keeping the header encryption setting.
    for (int retry : {level - 1, level - 2, 1}) {
      // Lowering the level helps only against a lack of memory. Any other failure, including one
      // from a retry, ends the loop with its own text.
      if (errorText != ArchiveErrorText(kArchiveErrOutOfMemory))
        return false;
      if (attempt(BuildCompressionSwitches(std::to_wstring(retry), header))) {
        errorText.clear();
        return true;
      }
    }
    return false;
  });
}

// Goes through up to three stages: a first attempt, a second after trimming memory, and a child
// process. Only running out of memory leads from one stage to the next.
bool ExtractArchiveItems(const std::wstring& archive, const std::wstring& password,
                         const std::wstring& target, bool pathFlag, bool overwriteFlag,
                         std::wstring& errorText, const TStringList* items,
                         TArchiveProgressProc progress, TArchiveErrorProc error,
                         TArchiveOverwriteProc overwrite, TArchivePasswordProc passwordProc) {
  errorText.clear();
  return Guarded(errorText, [&]() {
    const TArchiveExports& lib = ArchiveExports();
    TStringList all{kAllItems};
    // Remembers that the caller gave no items, which also decides the argument of the second
    // attempt.
    bool madeList = items == nullptr;
    TTargetList list(madeList ? &all : items, false);
    std::wstring folder = WithSlash(target);
    uint32_t pathArg = pathFlag ? kExtractPathsKept : kExtractPathsDropped;
    SetOverwriteAnswerFlag(overwriteFlag);
    if (!overwrite)
      overwrite = DefaultOverwrite;
    if (!error)
      error = DefaultError;
    auto attempt = [&](uint32_t retry) {
      TArchivePasswordProc proc = passwordProc;
      // Lives inside the attempt because the callback uses the password up: a second attempt has
      // to prime it again. It is wiped when the attempt ends, whether or not the library asked for
      // it.
      std::optional<THeldPasswordScope> held;
      if (!proc) {
        held.emplace(password);
        proc = HeldPasswordCallback;
      }
      if (lib.ExtractArchive(archive.c_str(), retry, folder.c_str(), list.Get(), pathArg, password.c_str(),
                             proc, progress, error, overwrite))
        return true;
      uint32_t code = LastCode();
      // The out-of-memory text must come from ArchiveErrorText, because the checks below recognise
      // that case by comparing texts.
      errorText = code == kArchiveErrOutOfMemory ? ArchiveErrorText(code) : ExtractionErrorText(code);
      return false;
    };
    if (attempt(1))
      return true;
    if (errorText != ArchiveErrorText(kArchiveErrOutOfMemory))
      return false;
    TrimWorkingSet();
    if (attempt(madeList ? 0 : 1)) {
      errorText.clear();
      return true;
    }
    // A process that is already the extraction child stops here; otherwise children could go on
    // starting further children.
    if (errorText != ArchiveErrorText(kArchiveErrOutOfMemory) || IsExtractionChildProcess())
      return false;
    // Passes on the folder with its trailing backslash and the caller's own items, where null
    // still stands for the whole archive.
    return ExtractInChildProcess(archive, password, folder, pathFlag, overwriteFlag, items, errorText);
  });
}

bool TestArchiveFile(const std::wstring& archive, const std::wstring& password, std::wstring& errorText,
                     TArchivePasswordProc passwordProc, TArchiveProgressProc progress) {
  errorText.clear();
  return Guarded(errorText, [&]() {
    const TArchiveExports& lib = ArchiveExports();
    // Declared outside the if so that the password stays held until the library call has returned.
    std::optional<THeldPasswordScope> held;
    if (!passwordProc) {
      held.emplace(password);
      passwordProc = HeldPasswordCallback;
    }
    if (lib.TestArchive(archive.c_str(), 0, 0, 0, 0, password.c_str(), passwordProc,
                        progress))
      return true;
    errorText = ArchiveErrorText(LastCode());
    return false;
  });
}

bool DeleteArchiveItems(const std::wstring& archive, const std::wstring& password, std::wstring& errorText,
                        const TStringList& items, TArchiveProgressProc progress, TArchiveErrorProc error) {
  errorText.clear();
  return Guarded(errorText, [&]() {
    const TArchiveExports& lib = ArchiveExports();
    // Wildcards are adapted as in creation, but duplicates are not removed.
    TTargetList list(&items, true);
    if (lib.DeleteFromArchive(archive.c_str(), 1, list.Get(), 0, 0, 0, password.c_str(), 0,
                              progress, error ? error : DefaultError))
      return true;
    errorText = ArchiveErrorText(LastCode());
    return false;
  });
}

// Fills whichever lists the caller supplies. The same index in each of them belongs to the same
// entry, and null lists are skipped. An archive without entries succeeds with empty lists.
bool ListArchiveEntries(const std::wstring& archive, const std::wstring& password, std::wstring& errorText,
                        TStringList* names, TStringList* attributes, TStringList* sizes,
                        TStringList* secondSizes, TStringList* dates, TArchivePasswordProc passwordProc,
                        bool normalisePath) {
  errorText.clear();
  // Cleared before anything can fail, so a failed call does not leave entries from an earlier one.
  for (TStringList* list : {names, attributes, sizes, secondSizes, dates})
    if (list)
      list->clear();
  return Guarded(errorText, [&]() {
    const TArchiveExports& lib = ArchiveExports();
    std::wstring path = archive;
    if (normalisePath) {
      wchar_t full[32768];
      DWORD n = GetFullPathNameW(archive.c_str(), 32768, full, nullptr);
      // Zero is a failure, and a value of 32768 or more is the size that would have been needed.
      // In both cases the path is used as given.
      if (n > 0 && n < 32768)
        path.assign(full, n);
    }
    std::optional<THeldPasswordScope> held;
    if (!passwordProc) {
      held.emplace(password);
      passwordProc = HeldPasswordCallback;
    }
    TArchiveListEntry* entries = nullptr;
    uint32_t count = 0;
    void* handle = lib.OpenListArchive(path.c_str(), 0, passwordProc, 0, 0, 0, password.c_str(), &entries, &count);
    // Without a handle there is nothing to close, so returning here is complete.
    if (!handle) {
      errorText = ArchiveErrorText(LastCode());
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const TArchiveListEntry& e = entries[i];
      // Entries are copied into our own strings while the handle is open; CloseListArchive comes
      // after the loop. A missing path becomes an empty string, which keeps the lists aligned.
      if (names)
        names->push_back(e.Path ? e.Path : L"");
      if (attributes)
        attributes->push_back(std::to_wstring(e.Attributes));
      if (sizes)
        sizes->push_back(std::to_wstring(e.Size));
      if (secondSizes)
        secondSizes->push_back(std::to_wstring(e.PackedSize));
      if (dates)
        dates->push_back(LocalDateTimeText(e.ModifiedUtc));
    }
    lib.CloseListArchive(handle);
    return true;
  });
}
