/*
 * Lists files by mask for the commands and joins lists into one text. Both searches run through
 * Find, which hands the flags to ListTree and, when there is a report, hooks it to the folder and
 * file callbacks. The report's answer is passed back unchanged, which is how a listing gets
 * stopped.
 */
#include "system/FileSearch.h"

#include <windows.h>

#include <atomic>

#include "foundation/FileUtils.h"

namespace {

constexpr const wchar_t* kKeepText = L"$IGNORE$";
constexpr int kMarqueeSteps = 101;
constexpr int64_t kMarqueeMax = 100;

std::vector<std::wstring> Find(const std::wstring& mask, bool recurse, bool listFolders,
                               const TListingReport* report) {
  TListing listing;
  listing.Recurse = recurse;
  listing.Folders = listFolders;
  if (report) {
    listing.OnFolder = [report](const std::wstring&) {
      std::atomic<int>& marquee = SearchMarquee();
      // The remainder by 101 keeps the tick within 0 to 100: 99 is followed by 100, then by 0.
      int tick = (marquee.load(std::memory_order_relaxed) + 1) % kMarqueeSteps;
      marquee.store(tick, std::memory_order_relaxed);
      return (*report)(kKeepText, tick, kMarqueeMax, 0);
    };
    listing.OnFile = [report](const std::wstring& file) { return (*report)(file, -1, 0, 0); };
  }
  return ListTree(mask, listing);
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

// The items a, b c and d"e become a|"b c"|"d""e". An empty item is not quoted and leaves nothing
// between its bars; an empty list gives an empty text.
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
