#pragma once
// What the script hands to the Windows Installer package: queued properties
// and operation records (saved as the setup's ".par" file in the engine cache).
#include <string>
#include <utility>
#include <vector>

// Queues a property for the package run. The queue only records: nothing
// here runs a package, so the interpreter's hand-over can be checked.
void SetMsiProperty(const std::wstring& name, const std::wstring& value);
const std::vector<std::pair<std::wstring, std::wstring>>& QueuedMsiProperties();
void ClearQueuedMsiProperties();

// Operation records, one item per line; line breaks are stored as "$NEWLINE$".
std::vector<std::wstring>& OpRecords();
void AddParLine(const std::wstring& text);
