#include "system/FileSearch.h"

#include <windows.h>

#include <atomic>

#include "foundation/FileUtils.h"

namespace {

constexpr const wchar_t* kAllEntries = L"*.*";
constexpr const wchar_t* kKeepText = L"$IGNORE$";
constexpr int kMarqueeSteps = 101;
constexpr int64_t kMarqueeMax = 100;

// Shared by every search of the process, like one marquee on screen.
std::atomic<int> marqueeCounter{0};

bool IsEveryName(const std::wstring& nameMask) { return nameMask == L"*" || nameMask == L"*.*"; }

bool IsFolder(const TFolderEntry& e) { return (e.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool IsLink(const TFolderEntry& e) {
  return (e.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(e.ReparseTag);
}

class TLister {
public:
  TLister(bool recurse, bool listFolders, const TListingReport* report)
      : recurse_(recurse), listFolders_(listFolders), report_(report) {}

  // FOLDER ends in "\" or is empty (names relative to the current folder).
  void List(const std::wstring& folder, const std::wstring& nameMask) {
    if (report_) {
      int tick = (marqueeCounter.load(std::memory_order_relaxed) + 1) % kMarqueeSteps;
      marqueeCounter.store(tick, std::memory_order_relaxed);
      if ((*report_)(kKeepText, tick, kMarqueeMax, 0)) stopped_ = true;
    }
    if (stopped_) return;
    IFileSystem& fs = FileSystem();
    std::vector<TFolderEntry> entries = fs.List(folder + kAllEntries);
    // An empty answer is an empty folder or no folder: neither has files to match.
    if (entries.empty()) return;
    for (const TFolderEntry& e : entries) {
      if (!IsFolder(e)) continue;
      std::wstring path = folder + e.Name;
      if (recurse_ && !IsLink(e)) {
        List(path + L"\\", nameMask);
        if (stopped_) return;
      }
      if (listFolders_) found_.push_back(path);
    }
    if (IsEveryName(nameMask)) {
      for (const TFolderEntry& e : entries)
        if (!IsFolder(e) && AddFile(folder + e.Name)) return;
    } else {
      for (const TFolderEntry& e : fs.List(folder + nameMask))
        if (!IsFolder(e) && AddFile(folder + e.Name)) return;
    }
  }

  std::vector<std::wstring> Take() { return std::move(found_); }

private:
  // TRUE when the listing is to stop.
  bool AddFile(std::wstring path) {
    found_.push_back(std::move(path));
    if (report_ && (*report_)(found_.back(), -1, 0, 0)) stopped_ = true;
    return stopped_;
  }

  bool recurse_, listFolders_;
  const TListingReport* report_;
  bool stopped_ = false;
  std::vector<std::wstring> found_;
};

std::vector<std::wstring> Find(const std::wstring& mask, bool recurse, bool listFolders,
                               const TListingReport* report) {
  size_t sep = mask.find_last_of(L'\\');
  std::wstring folder = sep == std::wstring::npos ? std::wstring() : mask.substr(0, sep + 1);
  std::wstring nameMask = sep == std::wstring::npos ? mask : mask.substr(sep + 1);
  TLister lister(recurse, listFolders, report);
  lister.List(folder, nameMask);
  return lister.Take();
}

bool NeedsQuotes(const std::wstring& item) {
  for (wchar_t c : item)
    if (c <= L' ' || c == L'"' || c == L'|') return true;
  return false;
}

} // namespace

std::vector<std::wstring> FindMatchingFiles(const std::wstring& mask, bool recurse, bool listFolders) {
  return Find(mask, recurse, listFolders, nullptr);
}

std::vector<std::wstring> FindMatchingFilesWithProgress(const std::wstring& mask, bool recurse, bool listFolders,
                                                        const TListingReport& report) {
  return Find(mask, recurse, listFolders, &report);
}

std::wstring JoinBarDelimited(const std::vector<std::wstring>& items) {
  std::wstring out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += L'|';
    const std::wstring& item = items[i];
    if (!NeedsQuotes(item)) {
      out += item;
      continue;
    }
    out += L'"';
    for (wchar_t c : item) {
      if (c == L'"') out += L'"';
      out += c;
    }
    out += L'"';
  }
  return out;
}
