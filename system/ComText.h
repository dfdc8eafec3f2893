#pragma once
// Texts of COM failures and an owner for BSTRs.
#include <windows.h>
#include <oleauto.h>

#include <string>

// WHAT, ": " and the system's text of the HRESULT (its hex code when the
// system has no text for it, as with WMI's own codes).
std::wstring HresultMessage(const std::wstring& what, HRESULT hr);

class TBstr {
public:
  explicit TBstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~TBstr() { SysFreeString(value_); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR Get() const { return value_; }

private:
  BSTR value_;
};
