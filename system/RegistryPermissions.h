#pragma once
// Takes over a registry key's permissions for a change the installing user
// may not make: the key's DACL is saved and the process's user gets full
// control; Restore writes the saved DACL back. Steered by the script's
// NATIVE_OVERRIDE_PERMISSIONS ("TRUE" in any case turns it on).
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/Handles.h"

class TRegistryKeyOverride {
public:
  // Does nothing unless NATIVE_OVERRIDE_PERMISSIONS is "TRUE" and the key opens.
  TRegistryKeyOverride(HKEY base, const std::wstring& keyPath, REGSAM view);
  TRegistryKeyOverride(const TRegistryKeyOverride&) = delete;
  TRegistryKeyOverride& operator=(const TRegistryKeyOverride&) = delete;

  bool Active() const { return static_cast<bool>(key_); }
  // Writes the saved DACL back; false when there is none or the write fails.
  bool Restore();

private:
  TUniqueKey key_;
  std::vector<BYTE> saved_; // self-relative descriptor holding the DACL
};
