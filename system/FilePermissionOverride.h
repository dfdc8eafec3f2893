#pragma once
// Takes over a file's or folder's permissions for a change the installing
// user may not make: the owner and DACL are saved, the process's user becomes
// the owner and (unless owner only) gets full control. The saved owner and
// DACL go back when the object is destroyed, also after a failed change; a
// path that is gone by then (deleted) has nothing to restore. Steered by the
// script's NATIVE_OVERRIDE_PERMISSIONS ("TRUE" in any case turns it on). A
// path whose security cannot be read is left alone unless
// NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS is "TRUE" too. A file with more
// than one name (hard links) is left alone: its security is every name's.
#include <windows.h>

#include <string>

#include "foundation/Handles.h"

class TFilePermissionOverride {
public:
  // Does nothing unless NATIVE_OVERRIDE_PERMISSIONS is "TRUE".
  TFilePermissionOverride(const std::wstring& path, bool ownerOnly);
  ~TFilePermissionOverride();
  TFilePermissionOverride(const TFilePermissionOverride&) = delete;
  TFilePermissionOverride& operator=(const TFilePermissionOverride&) = delete;

  bool Active() const { return active_; }
  // Writes the saved owner and DACL back once; false when there is nothing
  // to write or a write fails.
  bool Restore();
  // Drops the saved owner and DACL unwritten: the path now names a file
  // whose security is not the replaced one's to take.
  void Discard() { active_ = false; }

private:
  std::wstring path_;
  bool active_ = false;
  PSID owner_ = nullptr; // into saved_
  PACL dacl_ = nullptr;  // into saved_
  TLocalMemory<> saved_;
};
