#pragma once
// Texts the install-operation commands collect for the package run: the
// localized shortcut names (directory key, short|long name, description) and
// ProgId updates (authored, localized ProgId, localized description).
#include <string>
#include <vector>

struct TInstallOperationRecords {
  std::vector<std::wstring> ShortcutNames;
  std::vector<std::wstring> ProgIdUpdates;
};
TInstallOperationRecords& InstallOperationRecords();
