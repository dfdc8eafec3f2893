#pragma once
// Local users and groups, group membership and SIDs, on this or another
// computer (an empty computer name means this one). The network-management
// and account look-up calls go through a seam: Wine answers most of them
// with success and stores nothing.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using TSidBytes = std::vector<BYTE>;

struct TNewUser {
  std::wstring Name, Password, FullName, Comment;
  DWORD Flags = 0; // UF_* bits
};

struct TUserEntry {
  std::wstring Name;
  DWORD Flags = 0;
  DWORD AccountExpires = 0; // seconds since 1970 (UTC), or TIMEQ_FOREVER
};

// The raw calls, each answering its NET_API_STATUS or Windows error (0 = success).
class INetAccounts {
public:
  virtual ~INetAccounts() = default;
  virtual DWORD LocalGroupAdd(const std::wstring& computer, const std::wstring& group, const std::wstring& comment) = 0;
  virtual DWORD LocalGroupDel(const std::wstring& computer, const std::wstring& group) = 0;
  virtual DWORD UserAdd(const std::wstring& computer, const TNewUser& user) = 0;
  virtual DWORD UserDel(const std::wstring& computer, const std::wstring& user) = 0;
  // One member, as "domain\name" or a bare name.
  virtual DWORD LocalGroupAddMember(const std::wstring& computer, const std::wstring& group,
                                    const std::wstring& member) = 0;
  virtual DWORD LocalGroupDelMember(const std::wstring& computer, const std::wstring& group,
                                    const std::wstring& member) = 0;
  virtual DWORD LocalGroupAddMemberSid(const std::wstring& computer, const std::wstring& group,
                                       const TSidBytes& sid) = 0;
  virtual DWORD GlobalGroupAddUser(const std::wstring& computer, const std::wstring& group,
                                   const std::wstring& user) = 0;
  virtual DWORD GlobalGroupDelUser(const std::wstring& computer, const std::wstring& group,
                                   const std::wstring& user) = 0;
  virtual DWORD EnumLocalGroups(const std::wstring& computer, std::vector<std::wstring>& names) = 0;
  virtual DWORD EnumGlobalGroups(const std::wstring& computer, std::vector<std::wstring>& names) = 0;
  virtual DWORD EnumUsers(const std::wstring& computer, std::vector<TUserEntry>& users) = 0;
  virtual DWORD LookupName(const std::wstring& computer, const std::wstring& account, TSidBytes& sid) = 0;
  virtual DWORD LookupSid(const std::wstring& computer, const TSidBytes& sid, std::wstring& name,
                          std::wstring& domain) = 0;
  // The profile folder of the account's SID text, read as stored; empty when none.
  virtual std::wstring ProfilePath(const std::wstring& computer, const std::wstring& sidText) = 0;
  virtual bool FolderExists(const std::wstring& path) = 0;
  // Now, in seconds since 1970 (UTC).
  virtual uint64_t UtcNow() = 0;
};

INetAccounts& NetAccounts();
INetAccounts* BindNetAccounts(INetAccounts* replacement);
// The production implementation, which a run binds at its start.
INetAccounts& RealNetAccounts();

// The operations the user and group commands call.
DWORD CreateLocalGroup(const std::wstring& computer, const std::wstring& group, const std::wstring& comment);
DWORD DeleteLocalGroup(const std::wstring& computer, const std::wstring& group);
// Groups are joined only when the account was created now: an account that
// existed already keeps its memberships. The creation's status.
DWORD CreateUserAccount(const std::wstring& computer, const TNewUser& user, const std::vector<std::wstring>& groups);
DWORD DeleteUserAccount(const std::wstring& computer, const std::wstring& user);
DWORD AddLocalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& member);
DWORD RemoveLocalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& member);
DWORD AddGlobalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& user);
DWORD RemoveGlobalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& user);
// No list when the computer cannot be asked.
std::optional<std::vector<std::wstring>> FindAllGroups(const std::wstring& computer, bool local, bool global);
std::optional<std::vector<std::wstring>> FindAllUsers(const std::wstring& computer, bool profileFilter,
                                                      bool lockFilter);

std::wstring AccountNameToSid(const std::wstring& account, const std::wstring& computer);
// "domain\name", the name alone without a domain; empty when it does not resolve.
std::wstring SidToAccountName(const std::wstring& sidText, const std::wstring& computer);
// This computer's name of a built-in group (in the system's language); false when unknown.
bool SidTextToLocalName(const std::wstring& sidText, std::wstring& name);
// The standard text of a SID (the whole identifier authority); empty for none.
std::wstring SidToText(const TSidBytes& sid);
// The SID text of a built-in group named in English (any case); empty otherwise.
std::wstring WellKnownGroupSid(const std::wstring& englishName);
// A built-in group's English name becomes its local name; other names stay.
std::wstring LocalGroupName(const std::wstring& name);
// The system's text of a network-management status or Windows error.
std::wstring AccountErrorText(DWORD status);
