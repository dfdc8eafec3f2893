#pragma once
// What the script hands to the Windows Installer package: the property queue
// written into the package before it runs, the product identity of a new
// instance, and the operation records (saved as the setup's ".par" file in
// the engine cache and passed to the package's own custom actions).
#include <string>
#include <utility>
#include <vector>

// What a run has queued for the package: the foundation's part of the run
// (foundation/FoundationRun.h). The accessors below answer from the bound run.
struct TOperationQueues;
TOperationQueues& OperationQueues();

// Appends a property to the queue; values are kept with "$NEWLINE$" for their
// line breaks. Names may repeat: the package ends with the last value.
void QueueMsiProperty(const std::wstring& name, const std::wstring& value);
// The install-operation commands queue through this one.
void SetMsiProperty(const std::wstring& name, const std::wstring& value);
// Names and encoded values in queue order.
const std::vector<std::pair<std::wstring, std::wstring>>& QueuedMsiProperties();
// Hands the queue over and forgets it: the next property starts a new one.
std::vector<std::pair<std::wstring, std::wstring>> TakeQueuedMsiProperties();
void ClearQueuedMsiProperties();

// A new instance of the product ("Transform Instance"): the package gets the
// new product and revision codes before its run. Lives for the run.
struct TMsiInstanceState {
  bool NewInstance = false;
  bool ComponentIdsReplaced = false;
  std::wstring ProductCode;
  std::wstring RevisionCode;
  // The package that received the new identity; the engine cache keeps it.
  std::wstring TransformedPackage;
};
TMsiInstanceState& MsiInstanceState();

// Filled by the install-operation commands: the shortcut records saved as the
// cache's ".lnk" file, and the translated texts written into the package
// before its run (directory id, name, description; ProgId, new ProgId,
// description).
std::vector<std::wstring>& ShortcutRecords();
std::vector<std::wstring>& MsiShortcutTexts();
std::vector<std::wstring>& MsiProgIdTexts();

// Operation records, one item per line; line breaks are stored as "$NEWLINE$".
std::vector<std::wstring>& OpRecords();
void AddParLine(const std::wstring& text);

struct TOperationQueues {
  // Windows Installer properties queued for the package, in order.
  std::vector<std::pair<std::wstring, std::wstring>> MsiProperties;
  TMsiInstanceState MsiInstance;
  std::vector<std::wstring> ShortcutRecords;
  std::vector<std::wstring> MsiShortcutTexts;
  std::vector<std::wstring> MsiProgIdTexts;
  std::vector<std::wstring> OpRecords;
};
