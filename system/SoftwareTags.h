#pragma once
// Software identification tags (ISO/IEC 19770-2:2009): a successful install
// leaves one tag file in the target folder and one in the common
// application-data folder under the tag creator's registration id; a removal
// deletes them. Every failure is silent.
#include <string>

struct TSwidTag {
  std::wstring RegId;   // empty: no tags
  std::wstring Title;
  std::wstring Version; // dotted
  std::wstring Company;
  bool EntitlementRequired = false;
  // With trailing backslashes: the target folder, and the common application-data folder.
  std::wstring TargetFolder;
  std::wstring CommonAppDataFolder;
};

// The tag file's bytes: UTF-8 without byte-order mark, CR LF line ends.
std::string SwidTagText(const TSwidTag& tag);
// RegId + "_" + title + ".swidtag", the name of both files.
std::wstring SwidTagFileName(const TSwidTag& tag);
// Both do nothing without a registration id or when a tag folder cannot be made.
void WriteSwidTags(const TSwidTag& tag);
// Deletes both files, then the tag folders when they are empty.
void DeleteSwidTags(const TSwidTag& tag);
