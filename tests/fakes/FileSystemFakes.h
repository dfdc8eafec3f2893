#pragma once
// The real file system seen through a seam that tests steer: listings come
// back sorted by name (Wine lists in no fixed order), chosen folders look
// like junctions, and changes can be recorded instead of made.
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

class TSteeredFileSystem : public IFileSystem {
public:
  static constexpr DWORD kJunctionTag = IO_REPARSE_TAG_MOUNT_POINT;

  explicit TSteeredFileSystem(IFileSystem& real) : real_(real) {}

  // Full paths (any case) that report as junctions.
  std::set<std::wstring> links;
  // Record changes instead of making them.
  bool recordOnly = false;
  std::vector<std::wstring> changes;
  std::vector<std::wstring> listed; // every mask listed

  std::vector<TFolderEntry> List(const std::wstring& maskPath) override {
    listed.push_back(maskPath);
    std::vector<TFolderEntry> entries = real_.List(maskPath);
    std::sort(entries.begin(), entries.end(),
              [](const TFolderEntry& a, const TFolderEntry& b) { return UpperCase(a.Name) < UpperCase(b.Name); });
    const std::wstring folder = maskPath.substr(0, maskPath.find_last_of(L'\\') + 1);
    for (TFolderEntry& e : entries) MarkLink(folder + e.Name, e);
    return entries;
  }
  bool Probe(const std::wstring& path, TFolderEntry& entry) override {
    if (!real_.Probe(path, entry)) return false;
    MarkLink(path, entry);
    return true;
  }
  bool SetAttributes(const std::wstring& path, DWORD attributes) override {
    if (recordOnly) return Record(L"attributes " + path);
    return real_.SetAttributes(path, attributes);
  }
  bool RemoveFile(const std::wstring& path) override {
    if (recordOnly) return Record(L"delete " + path);
    return real_.RemoveFile(path);
  }
  bool DeleteOnClose(const std::wstring& path) override {
    if (recordOnly) return Record(L"delete " + path);
    return real_.DeleteOnClose(path);
  }
  bool RemoveFolder(const std::wstring& path) override {
    if (recordOnly) return Record(L"remove " + path);
    return real_.RemoveFolder(path);
  }
  bool Exists(const std::wstring& path) override { return real_.Exists(path); }
  bool LinkCount(const std::wstring& path, DWORD& count) override { return real_.LinkCount(path, count); }
  bool SetCompression(const std::wstring& path, USHORT format) override {
    if (recordOnly) return Record(L"compress " + path);
    return real_.SetCompression(path, format);
  }

private:
  void MarkLink(const std::wstring& path, TFolderEntry& e) {
    std::wstring key = UpperCase(path);
    while (!key.empty() && key.back() == L'\\') key.pop_back();
    for (const std::wstring& link : links)
      if (UpperCase(link) == key) {
        e.Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        e.ReparseTag = kJunctionTag;
      }
  }
  bool Record(const std::wstring& change) {
    changes.push_back(change);
    return false;
  }
  IFileSystem& real_;
};
