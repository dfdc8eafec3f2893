#pragma once
// Queries of the machine, the user and the process: identity and rights,
// Windows version and architecture, special folders, file versions, display
// and memory figures, virtual-machine probes. Failure reads as FALSE, 0 or "".
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Seam.h"

// Identity and rights.
std::wstring GetComputerNameText();
// The process token's user name (userName true) or its domain.
std::wstring GetProcessUserOrDomain(bool userName);
bool GetRegisteredOwnerInfo(std::wstring& owner, std::wstring& organisation);
bool IsProcessElevated();
bool IsBuiltinGroupMember(DWORD rid);
bool IsAdministratorsMember();
bool IsUsersMember();
bool IsPowerUsersMember();
bool IsGuestsMember();
bool IsElevatedAdministrator();
bool IsAdminUser();

// Windows version and architecture.
bool GetOsVersionInfo(bool& isNt, DWORD& major, DWORD& minor, DWORD& servicePack);
bool IsWindows11Build();
bool IsArm64Host(bool requireWindows11);
bool IsWow64Host(bool strict);
bool GetOsUiLanguage(std::wstring& name, DWORD& id);

// Files, display, memory.
struct TFileVersion {
  DWORD Major = 0, Minor = 0, Release = 0, Build = 0;
  DWORD High = 0, Low = 0; // dwFileVersionMS, dwFileVersionLS
};
bool GetFileVersionNumbers(const std::wstring& file, TFileVersion& version);
std::wstring ExpandLongPathName(const std::wstring& path);
std::wstring GetShortPathText(const std::wstring& path);
bool GetDisplayColourCount(uint64_t& count, int& bits);
void GetScreenSize(int& width, int& height);
// Totals (total true) or available amounts, in bytes.
void GetMemoryStatusValues(bool total, uint64_t& physical, uint64_t& pageFile, uint64_t& virtualMemory);
std::wstring GetFirstCdRomDrive();
std::wstring GetBootDir();

// Special folders, with trailing backslash; empty when unknown.
std::wstring GetSpecialFolderPath(int csidl);
std::wstring GetShellFolderPath(int csidl);

bool IsRunningInVMware();
bool IsRunningInVirtualPC();

// Seam over the process token: Wine always runs as an elevated administrator,
// so filtered and non-admin tokens are tested through it.
class ITokenInfo {
public:
  virtual ~ITokenInfo() = default;
  virtual bool ReadElevation(bool& elevated) = 0;
  // SIDs (binary) of the thread's token, else the process token.
  virtual bool ReadGroups(std::vector<std::vector<BYTE>>& groups) = 0;
};
// The run's binding (foundation/FoundationRun.h); made bound to the real token.
struct TTokenInfoSeam : TSeam<ITokenInfo> {
  TTokenInfoSeam();
};
TTokenInfoSeam& TokenInfoSeam();
ITokenInfo& TokenInfo();
ITokenInfo* BindTokenInfo(ITokenInfo* replacement);

// S-1-5-32-rid in binary form.
std::vector<BYTE> BuiltinGroupSid(DWORD rid);
