#pragma once
// Folders that an elevated engine later trusts: the all-users engine cache
// (later elevated runs start the engine and replay undo logs from there), the
// web-media work root under the common application data, and the folders
// that hold programs the engine runs. Such a folder is made with a protected
// DACL before anything goes into it; one that exists already is used only
// when Administrators or SYSTEM own it and everything in it, and is otherwise
// moved aside, never used.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Administrators own it and, with SYSTEM, may change it; users may read and run.
inline constexpr const wchar_t* kMachineFolderSddl =
    L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
// A root that runs of every user share: as above, but users may also add
// folders of their own (never rename or remove another's).
inline constexpr const wchar_t* kSharedRootSddl =
    L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1200ad;;;BU)";
// A folder of one elevated run: nobody but Administrators and SYSTEM, so an
// unelevated process of the same user cannot plant anything in it.
inline constexpr const wchar_t* kElevatedRunFolderSddl = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// A moved-aside folder takes the first free name FOLDER + this + n.
inline constexpr const wchar_t* kUntrustedFolderSuffix = L".untrusted";

// Seam over what Wine only pretends: it keeps no owners or DACLs (every file
// reads as the prefix user's) and its token is always elevated.
class IFolderSecurityApi {
public:
  virtual ~IFolderSecurityApi() = default;
  // CreateDirectoryW of PATH (its parent must exist) with the descriptor in
  // SDDL: 0, or the Windows error (ERROR_ALREADY_EXISTS for a taken name).
  virtual DWORD CreateFolder(const std::wstring& path, const std::wstring& sddl) = 0;
  // The owner of a file or folder as a SID text ("S-1-5-32-544"): 0 or the error.
  virtual DWORD ReadOwner(const std::wstring& path, std::wstring& ownerSid) = 0;
  // Writes the owner and the protected DACL of the descriptor onto PATH.
  virtual DWORD WriteSecurity(const std::wstring& path, const std::wstring& sddl) = 0;
  // The process token is elevated (an administrator's, before Vista).
  virtual bool Elevated() = 0;
};
IFolderSecurityApi& FolderSecurityApi();
IFolderSecurityApi& RealFolderSecurityApi();
// Null binds the real calls again; returns the previous replacement or null.
IFolderSecurityApi* BindFolderSecurityApi(IFolderSecurityApi* replacement);

// Which folder object a path names now: a folder made again under the same
// name is another one.
struct TFolderIdentity {
  DWORD Volume = 0, IndexHigh = 0, IndexLow = 0;
  bool operator==(const TFolderIdentity&) const = default;
};
struct TSecuredFolder {
  std::wstring Key;
  TFolderIdentity Identity;
};
// The folders this run secured, so that the work is done once a run and a
// path can be told to lie inside one (system/SystemRun.h holds it).
struct TSecuredFolders {
  std::mutex Lock;
  std::vector<TSecuredFolder> Folders;
};
TSecuredFolders& SecuredFolders();

// Administrators (S-1-5-32-544) or SYSTEM (S-1-5-18).
bool IsTrustedOwner(const std::wstring& ownerSid);

enum class TFolderTrust : uint8_t {
  kAbsent,  // no such folder (an untrusted one may have been moved aside)
  kSecured, // ours: trusted owners throughout, protected DACL
  kRefused, // untrusted and still there: it must not be used
};

struct TFolderSecuring {
  TFolderTrust Trust = TFolderTrust::kAbsent;
  DWORD Error = 0;         // why it is refused or could not be made
  std::wstring MovedAside; // where an untrusted folder went
};

// An existing FOLDER is made trusted (its DACL written again) when
// Administrators or SYSTEM own it and everything in it and it holds no links;
// otherwise it is moved aside. Nothing is created.
TFolderSecuring SecureExistingMachineFolder(const std::wstring& folder, const wchar_t* sddl = kMachineFolderSddl);
// As above, then a missing FOLDER is created with that descriptor (its
// parents as usual) and its owner verified. kSecured or kRefused.
TFolderSecuring SecureMachineFolder(const std::wstring& folder, const wchar_t* sddl = kMachineFolderSddl);

// The folder of this run's engine cache, created when missing: secured as a
// machine folder for an all-users cache (MACHINE), else made as any folder.
// False with ERROR set when it cannot be made (or secured).
bool MakeEngineCacheFolder(const std::wstring& folder, bool machine, DWORD& error);
// An existing engine cache of an all-users run is secured before anything is
// read from it. False when it is refused: nothing of it may be used.
bool EngineCacheUsable(const std::wstring& folder, bool allUsers);

// A fresh folder for one run's own files (helper programs, extraction work):
// when elevated only Administrators and SYSTEM may change it, else only the
// process's user and SYSTEM. An existing name is never reused: false with
// ERROR_ALREADY_EXISTS.
bool CreateRunFolder(const std::wstring& folder, DWORD& error);

// PATH lies in a folder this process made or verified as a machine folder,
// and that folder is still the same one.
bool IsInsideSecuredFolder(const std::wstring& path);

// "The engine cache cannot be secured: " + folder + the system's text of ERROR.
std::wstring CacheNotSecuredText(const std::wstring& folder, DWORD error);
