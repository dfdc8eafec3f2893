/*
 * Runs extract, test, compress and delete calls of the archive library on worker threads and turns
 * their progress into display text. Execute stores the worker in a thread-local pointer and calls
 * the derived class's Run, which hands the library ProgressCallback; the callback finds its worker
 * through that pointer and passes a stop request back. The outcome lands in success_ and
 * errorText_, which mean something only once Run has ended. Item lists travel as one text, built
 * by JoinItemText and taken apart by SplitItemText.
 */
#include "system/ArchiveWorkers.h"

#include <algorithm>

#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "system/ArchiveLibrary.h"
#include "system/ExtractRoutes.h"

namespace {

// Only its presence is tested here: it selects the helper route before any extraction is tried in
// this process.
constexpr const wchar_t* kHelperLibraryBesideEngine = L"vekex.lib";

// The worker whose library call runs on this thread: the callback has no context of its own.
thread_local TArchiveWorker* tCurrentWorker = nullptr;

bool IsItemBreak(wchar_t c) { return c == L'|' || c <= L' '; }

// An empty item needs quotes too: a list holding just one empty item would otherwise join to an
// empty text, which splits into no items at all.
bool NeedsQuotes(const std::wstring& item) {
  return item.empty() || std::any_of(item.begin(), item.end(), [](wchar_t c) { return c <= L' ' || c == L'"' || c == L'|'; });
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

// One pass over the text, one item per turn: a b|"c ""d""" gives the three items a, b and c "d".
std::vector<std::wstring> SplitItemText(const std::wstring& text) {
  std::vector<std::wstring> items;
  size_t i = 0, n = text.size();
  while (i < n) {
    // Blanks and control characters before an item are no part of it.
    while (i < n && text[i] <= L' ') ++i;
    if (i >= n) break;
    std::wstring item;
    if (text[i] == L'"') {
      ++i;
      while (i < n) {
        if (text[i] == L'"') {
          if (i + 1 < n && text[i + 1] == L'"') {
            item += L'"';
            i += 2;
            continue;
          }
          // The closing quote does not end the item: characters up to the next break are still
          // appended, so "a b"c gives a bc.
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < n && !IsItemBreak(text[i])) item += text[i++];
    } else {
      while (i < n && !IsItemBreak(text[i])) item += text[i++];
    }
    items.push_back(item);
    while (i < n && text[i] <= L' ') ++i;
    // Blanks around a bar belong to the same separator, so a | b gives two items, not three.
    if (i < n && text[i] == L'|') {
      ++i;
      // A bar at the very end still separates an empty last item.
      if (i >= n) items.emplace_back();
    }
  }
  return items;
}

// The items a, b c and an empty one become a|"b c"|"", which SplitItemText turns back into the
// same three.
std::wstring JoinItemText(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += L'|';
    const std::wstring& item = items[i];
    if (!NeedsQuotes(item)) {
      text += item;
      continue;
    }
    text += L'"';
    for (wchar_t c : item) {
      if (c == L'"') text += L'"';
      text += c;
    }
    text += L'"';
  }
  return text;
}

// Rounds down and adds one, so the result stays within 1 to 100: 0 of 200 gives 1, 50 of 200 gives
// 26, and 200 of 200 gives 101, capped to 100. The long double keeps completed * 100 from
// overflowing 64 bits.
int ArchivePercentage(uint64_t completed, uint64_t total) {
  if (total == 0) return 1;
  uint64_t percentage =
      completed >= total ? 101 : static_cast<uint64_t>(static_cast<long double>(completed) * 100 / total) + 1;
  return static_cast<int>(std::min<uint64_t>(percentage, 100));
}

std::wstring ArchiveProgressText(const std::wstring& path, uint64_t completed, uint64_t total, bool withName) {
  std::wstring percent = std::to_wstring(ArchivePercentage(completed, total)) + EngineMessage(emPercentComplete);
  return withName ? FileNameOf(path) + L", " + percent : percent;
}

bool ExtractByRoute(const std::wstring& archive, const std::wstring& password, const std::wstring& target,
                    bool pathFlag, bool overwriteFlag, TArchiveProgressProc progress, std::wstring& errorText) {
  TExtractEnvironment& env = ExtractEnvironment();
  // The file name is appended directly, so the folder must end in a backslash.
  std::wstring libraries = env.LibraryFolder.empty() ? ExeFolder() : EnsureTrailingBackslash(env.LibraryFolder);
  if (IsExistingFile(libraries + kHelperLibraryBesideEngine))
    return ExtractThroughHelper(archive, password, target, nullptr, progress, nullptr, errorText);
  if (ExtractArchiveItems(archive, password, target, pathFlag, overwriteFlag, errorText, nullptr, progress))
    return true;
  // Reached only after the attempt in this process has failed; elsewhere its error text stands.
  if (env.Is64BitWindows(false) || env.IsArm64Machine(false))
    return ExtractThroughHelper(archive, password, target, nullptr, progress, nullptr, errorText);
  return false;
}

void TArchiveWorker::Execute() {
  DisableFsRedirection(true);
  tCurrentWorker = this;
  // An exception becomes a failed result here, so the pointer is still cleared and the redirection
  // reverted below.
  try {
    success_ = Run(errorText_);
  } catch (const std::exception& e) {
    success_ = false;
    errorText_ = ExceptionMessage(e);
  }
  tCurrentWorker = nullptr;
  RevertFsRedirection(true);
  // Posted after the outcome is stored. WM_NULL asks for nothing; it merely wakes the window's
  // message loop.
  if (NotifyWindow) PostMessageW(NotifyWindow, WM_NULL, 0, 0);
}

// Returns 1 to go on and 0 to stop. Without a worker on this thread there is nobody to ask, so the
// operation goes on.
int32_t VEKAPI TArchiveWorker::ProgressCallback(const wchar_t* path, uint32_t completedLow, uint32_t completedHigh,
                                               uint32_t totalLow, uint32_t totalHigh) {
  TArchiveWorker* worker = tCurrentWorker;
  if (!worker) return 1;
  // The halves are widened before the shift, since shifting a 32-bit value by 32 is undefined;
  // high 1 and low 0 give 4294967296.
  uint64_t completed = (uint64_t(completedHigh) << 32) | completedLow;
  uint64_t total = (uint64_t(totalHigh) << 32) | totalLow;
  std::wstring text = ArchiveProgressText(path ? path : L"", completed, total, worker->ProgressWithName());
  if (!worker->Title.empty()) text = worker->Title + L"\r" + text;
  bool stop = worker->Report(text, ArchivePercentage(completed, total), 100, 0);
  if (worker->NotifyWindow) PostMessageW(worker->NotifyWindow, WM_NULL, 0, 0);
  return stop ? 0 : 1;
}

bool TDirectExtractMedia::Run(std::wstring& errorText) {
  // A test writes nothing, so it returns before the target folder is created.
  if (TestOnly) return TestArchiveFile(ArchivePath, Password, errorText, nullptr, ProgressCallback);
  ForceDirectoriesLong(TargetFolder);
  return ExtractByRoute(ArchivePath, Password, TargetFolder, PathFlag, OverwriteFlag, ProgressCallback, errorText);
}

bool TDirectCompressMedia::Run(std::wstring& errorText) {
  // Both lists must outlive the call, which receives only pointers to them.
  TStringList first = SplitItemText(FirstItems), second = SplitItemText(SecondItems);
  return CreateArchiveFiles(ArchivePath, Password, Switches, Kind, Mode, &first, &second, ProgressCallback, nullptr,
                            errorText);
}

bool TDirectDeleteMedia::Run(std::wstring& errorText) {
  TStringList items = SplitItemText(Items);
  return DeleteArchiveItems(ArchivePath, Password, errorText, items, ProgressCallback);
}
