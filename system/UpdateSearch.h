#pragma once
// The Windows Update Agent's search for software updates. Wine does not
// implement the agent, so the commands reach it through this seam.
#include <string>
#include <vector>

class IUpdateSearch {
public:
  virtual ~IUpdateSearch() = default;
  // Titles of the installed (installed true, offline) or missing software
  // updates, in result order. False on an error; titles found before it stay.
  virtual bool Search(bool installed, std::vector<std::wstring>& titles) = 0;
};
IUpdateSearch& UpdateSearch();
IUpdateSearch* BindUpdateSearch(IUpdateSearch* replacement);
// The production implementation, which a run binds at its start.
IUpdateSearch& RealUpdateSearch();

// TRUE at the first installed update whose title contains the text (case-sensitive).
bool IsUpdateInstalled(const std::wstring& titleText);
// Titles of the software updates that are not installed.
std::vector<std::wstring> ListMissingUpdates();
