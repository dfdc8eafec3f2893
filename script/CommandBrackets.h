#pragma once
// Brackets that command bodies hold for their duration: the GUI thread's
// file-system redirection switched off, the registry view of the bitness
// mode selected. Both are undone however the body leaves.
#include "foundation/Registry.h"

class TGuiRedirectionOff {
public:
  TGuiRedirectionOff() { DisableFsRedirection(false); }
  ~TGuiRedirectionOff() { RevertFsRedirection(false); }
  TGuiRedirectionOff(const TGuiRedirectionOff&) = delete;
  TGuiRedirectionOff& operator=(const TGuiRedirectionOff&) = delete;
};

class TRegistryViewSelected {
public:
  TRegistryViewSelected() { SelectRegistryView(); }
  ~TRegistryViewSelected() { ResetRegistryView(); }
  TRegistryViewSelected(const TRegistryViewSelected&) = delete;
  TRegistryViewSelected& operator=(const TRegistryViewSelected&) = delete;
};
