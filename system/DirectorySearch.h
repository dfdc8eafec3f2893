#pragma once
// The directory's computer objects, searched through ADO's directory
// provider. Wine has no such provider, so the command reaches it through
// this seam.
#include <string>
#include <vector>

struct TComputerRecord {
  std::wstring DnsHostName;
  std::wstring PrimaryGroupId;
};

class IDirectorySearch {
public:
  virtual ~IDirectorySearch() = default;
  // Runs the ADO command text; the records in result order. False on an
  // error: the records read before it stay.
  virtual bool Execute(const std::wstring& commandText, std::vector<TComputerRecord>& records) = 0;
};
IDirectorySearch& DirectorySearch();
IDirectorySearch* BindDirectorySearch(IDirectorySearch* replacement);
// The production implementation, which a run binds at its start.
IDirectorySearch& RealDirectorySearch();
