/*
 * Walks the file group of one header and either copies each file to a folder or installs it into
 * the assembly cache, as the third item chooses. Progress is reported before each file's work, and
 * a false answer there ends the whole operation. An empty group succeeds with nothing done.
 */
#include "native/AssemblyOperations.h"

#include <memory>

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "native/NativeOperations.h"
#include "native/NativeWorker.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"
#include "system/DotNet.h"

namespace {

constexpr const wchar_t* kOperationIndent = L"        < ";
constexpr const wchar_t* kLineEnd = L" >";
constexpr const wchar_t* kCachePrefix = L"GAC: ";

// An item missing from the end of the list reads as empty instead of indexing past it.
std::wstring Item(const std::vector<std::wstring>& items, size_t i) { return i < items.size() ? items[i] : L""; }

std::wstring NameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // Widened before the shift so that the high half survives: high 1 and low 0 give 4294967296.
  return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

bool InstallAssemblyOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  thread.CopyProgress = true;
  TRedirectionOff redirection;
  TNativeEngineState& engine = NativeEngine();
  std::wstring headerId = Item(items, 0), folder = AddTrailingBackslash(Item(items, 1));
  bool intoCache = TextToBool(Item(items, 2));
  std::vector<std::pair<std::wstring, std::wstring>> group;
  if (engine.FileGroupOf) group = engine.FileGroupOf(headerId);
  bool force = SameText(GetVariable(L"NATIVE_OVERWRITE_OLDER"), L"TRUE");
  for (const auto& [relativeSource, displayName] : group) {
    std::wstring source = AddTrailingBackslash(engine.DataFolder) + relativeSource;
    if (!intoCache) {
      std::wstring target = folder + NameOf(source);
      if (!thread.AddNativeProgress(target, 0)) return false;
      TStepResult step = FileInstallationStep(thread, source, target, true, target);
      if (step == TStepResult::kAbort) return false;
      // Other results that do not abort pass without a log line, and the loop goes on.
      if (step == TStepResult::kCopied || step == TStepResult::kAtRestart)
        NativeLog(kOperationIndent + target + kLineEnd);
      continue;
    }
    std::wstring subject = kCachePrefix + NameOf(source);
    if (!thread.AddNativeProgress(subject, 0)) return false;
    std::unique_ptr<IGlobalAssemblyCache> cache = OpenAssemblyCache();
    // The size is counted even when no cache opened, so the progress total still advances for a
    // skipped file.
    if (!thread.AddNativeProgress(subject, SizeOf(source))) return false;
    // A cache that cannot take the assembly is not asked about and leaves no record.
    if (!cache) continue;
    // Recorded before the install, so an assembly that reaches the cache already has its undo
    // record. A failed install takes the record back; DropLast removes the newest one, so nothing
    // else may be recorded in between.
    NativeUndo().Record(undo::TRemoveAssembly{displayName});
    if (!cache->InstallAssembly(source, engine.ProductCode, force)) {
      NativeUndo().DropLast();
      continue;
    }
    NativeLog(kOperationIndent + subject + kLineEnd);
  }
  return true;
}
