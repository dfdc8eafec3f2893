#pragma once
// Takes over a registry key's permissions for a change the installing user
// may not make: the key's owner and DACL are read first, the process's user
// takes ownership when it is denied the key and gets full control; Restore
// writes the saved owner and DACL back. Steered by the script's
// NATIVE_OVERRIDE_PERMISSIONS ("TRUE" in any case turns it on). A key whose
// security cannot be read is left alone unless
// NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS is "TRUE" too.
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
  std::vector<BYTE> saved_; // self-relative descriptor holding the owner and DACL
  bool ownerTaken_ = false;
};
