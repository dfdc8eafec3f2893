#pragma once
// Network shares behind a seam: Wine refuses every share (error 50).
#include <windows.h>

#include <string>

class INetShares {
public:
  virtual ~INetShares() = default;
  // NetShareAdd level 502 with the given security; the status (0 = success).
  virtual DWORD Add(const std::wstring& computer, const std::wstring& name, const std::wstring& path,
                    const std::wstring& remark, PSECURITY_DESCRIPTOR security) = 0;
  virtual DWORD Delete(const std::wstring& computer, const std::wstring& name) = 0;
};

INetShares& NetShares();
INetShares* BindNetShares(INetShares* replacement);
// The production implementation, which a run binds at its start.
INetShares& RealNetShares();

// SDDL of a new share's permissions: read for Everyone, full control for Administrators.
inline constexpr const wchar_t* kDefaultShareSecurity = L"D:(A;;0x1200a9;;;WD)(A;;FA;;;BA)";

// Shares the folder with the default permissions; the status.
DWORD CreateShare(const std::wstring& computer, const std::wstring& name, const std::wstring& path,
                  const std::wstring& remark);
DWORD DeleteShare(const std::wstring& computer, const std::wstring& name);
