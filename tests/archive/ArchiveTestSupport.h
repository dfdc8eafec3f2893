#pragma once
// Scratch folders and files for the archive tests, and the build's library.
#include <windows.h>

#include <string>

#include "system/ArchiveLibrary.h"

// The build folder (the test executable lies in its "tests" folder).
std::wstring BuildFolder();
// Binds the build's vek.lib once; false when it is missing.
bool BindBuildLibrary();
std::string ReadAll(const std::wstring& path);
void WriteAll(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
// Names (relative, "\"-separated, sorted) of the files below a folder.
std::wstring ListTree(const std::wstring& folder);

class TScratch {
public:
  TScratch();
  ~TScratch();
  const std::wstring& Path() const { return path_; } // with trailing "\"
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }
  // A folder of sample files: a.txt, empty.dat, sub\b.bin, sub\deeper\ünï€.txt.
  std::wstring MakeSampleTree(const std::wstring& name);

private:
  std::wstring path_;
};
