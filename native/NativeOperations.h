#pragma once
// The file, registry, INI, environment, folder, shortcut and file-type
// operations of the native engine, run on the native worker. Each change has
// its undo record written first and goes through the worker's retry loop.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class TNativeThread;

// Write Registry, Create Folder, Delete Files, Install Files, Copy/Move Local
// Files, Edit INI File, Set Environment, Create Shortcut and Create File Type;
// performs one of them as ExecuteNativeOperation (native/NativeWorker.h).
bool IsFileOperation(const std::wstring& command);
bool ExecuteFileOperation(TNativeThread& thread, const std::wstring& command, const std::vector<std::wstring>& items);

// Registry roots by the operations' codes "0" to "3" (nullptr for others) and their names.
HKEY NativeRootOfCode(const std::wstring& code);
std::wstring NativeRootName(HKEY root);

// A value name that marks a secret: its data never reaches the log.
bool IsSecretValueName(const std::wstring& valueName);

// Edit INI File mode "4": takes the item VALUE (ignoring case) out of the
// comma list OLD as a whole item, never a part of one. FALSE when OLD holds
// no such item; RESULT is empty when nothing remains.
bool RemoveIniListItem(const std::wstring& old, const std::wstring& value, std::wstring& result);

// Set Environment: position "1" appends, "2" replaces, any other prepends;
// no separator is added.
std::wstring ComposeEnvironmentValue(const std::wstring& old, const std::wstring& value,
                                     const std::wstring& position);

// Nested "Write Registry" of a text or a number (code "0" to "3").
bool WriteRegistryStringOp(TNativeThread& thread, const std::wstring& rootCode, const std::wstring& key,
                           bool permanent, const std::wstring& data, const std::wstring& valueName);

// The registry view and the file-system redirection of the worker, for one operation.
class TRegistryViewScope {
public:
  TRegistryViewScope();
  ~TRegistryViewScope();
  TRegistryViewScope(const TRegistryViewScope&) = delete;
  TRegistryViewScope& operator=(const TRegistryViewScope&) = delete;
};

class TRedirectionOff {
public:
  TRedirectionOff();
  ~TRedirectionOff();
  TRedirectionOff(const TRedirectionOff&) = delete;
  TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

// kAtRestart: copied, and it takes the target's place at the next restart.
enum class TStepResult : uint8_t { kCopied, kAtRestart, kSkipped, kFailedIgnored, kAbort };

// The file installation step: the overwrite decision, the target's folder,
// the "Create File" record when RECORD, then the copy through the error
// question. SUBJECT names the change in that question.
TStepResult FileInstallationStep(TNativeThread& thread, const std::wstring& source, const std::wstring& target,
                                 bool record, const std::wstring& subject);
