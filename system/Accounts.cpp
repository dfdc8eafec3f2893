/*
 * Wraps Windows calls for users, groups, SIDs and profile folders in small functions that return a
 * status, a text or an optional list. Those that need the system go through the object
 * NetAccounts() returns, and TRealNetAccounts is the implementation that reaches netapi32, the
 * account look-ups and the registry. Callers pass names, while the functions translate built-in
 * group names, adjust the computer name and turn accounts into SIDs before handing over.
 * TRealNetAccounts keeps no state between calls, so order matters only inside an operation: an
 * account is created before it joins groups, and a SID is found before its profile folder.
 */
#include "system/Accounts.h"

#include <lm.h>
#include <sddl.h>

#include <array>

#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"

namespace {

constexpr const wchar_t* kNetApi = L"netapi32.dll";
constexpr const wchar_t* kProfileListKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr DWORD kNameChars = 256;
// The distance from the FILETIME epoch to the Unix epoch: 134774 days of 86400 seconds.
constexpr uint64_t kSecondsBetween1601And1970 = 11644473600ULL;
// A FILETIME tick is 100 nanoseconds.
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// Pairs the English name of a built-in group with its SID. The SID is the same on Windows in any
// language while the displayed name is translated, so the SID is the key for finding the local
// name.
struct TWellKnownGroup {
  const wchar_t* Name;
  const wchar_t* Sid;
};
constexpr TWellKnownGroup kWellKnownGroups[] = {
    {L"Administrators", L"S-1-5-32-544"},
    {L"Backup Operators", L"S-1-5-32-551"},
    {L"Cryptographic Operators", L"S-1-5-32-569"},
    {L"Distributed COM Users", L"S-1-5-32-562"},
    {L"Event Log Readers", L"S-1-5-32-573"},
    {L"Guests", L"S-1-5-32-546"},
    {L"Network Configuration Operators", L"S-1-5-32-556"},
    {L"Performance Log Users", L"S-1-5-32-559"},
    {L"Performance Monitor Users", L"S-1-5-32-558"},
    {L"Power Users", L"S-1-5-32-547"},
    {L"Remote Desktop Users", L"S-1-5-32-555"},
    {L"Replicator", L"S-1-5-32-552"},
    {L"Users", L"S-1-5-32-545"},
};

// A netapi32 function, bound on first use; a missing one ends the run.
template <typename Fn>
Fn NetProc(const char* name) {
  return RequiredSystemProc<Fn>(kNetApi, name);
}

// The Windows calls take a null server name for this computer. The pointer borrows from the
// argument, so the string must outlive the call that uses it.
const wchar_t* Server(const std::wstring& computer) { return computer.empty() ? nullptr : computer.c_str(); }

// The membership and list calls take "\\name".
std::wstring WithBackslashes(const std::wstring& computer) {
  // An empty name must stay empty, or Server() would no longer turn it into null. "PC1" becomes
  // "\\PC1", and "\\PC1" is returned as it is.
  if (computer.empty() || computer.rfind(L"\\\\", 0) == 0) return computer;
  return L"\\\\" + computer;
}

// Owns one buffer that a network-management call allocated. Such memory has to go back through
// NetApiBufferFree, not through delete or LocalFree.
struct TNetBuffer {
  LPBYTE Data = nullptr;
  ~TNetBuffer() {
    if (Data) NetProc<decltype(&NetApiBufferFree)>("NetApiBufferFree")(Data);
  }
};

// Fetches a list page by page and hands each record to take. The enumerate callable hides the
// differences between the Windows functions. The result is NERR_Success or the first real failure,
// and records taken before a failure stay with the caller.
template <typename Record, typename Enumerate, typename Take>
DWORD EnumerateAll(Enumerate enumerate, Take take) {
  DWORD_PTR resume = 0;
  for (;;) {
    // Declared inside the loop so that a page is freed before the next one is requested. For that
    // reason take must copy what it keeps, since the strings in a record point into this buffer.
    TNetBuffer buffer;
    DWORD read = 0, total = 0;
    DWORD status = enumerate(&buffer.Data, &read, &total, &resume);
    // ERROR_MORE_DATA is no failure here: the page holds valid records, and resume tells the next
    // call where to go on.
    if (status != NERR_Success && status != ERROR_MORE_DATA) return status;
    auto* records = reinterpret_cast<Record*>(buffer.Data);
    for (DWORD i = 0; i < read; ++i) take(records[i]);
    if (status == NERR_Success) return NERR_Success;
  }
}

// Fills the structures the Windows functions expect and returns their status unchanged. Computer
// names are used as given, so any backslashes have to be added by the caller.
class TRealNetAccounts : public INetAccounts {
public:
  DWORD LocalGroupAdd(const std::wstring& computer, const std::wstring& group, const std::wstring& comment) override {
    LOCALGROUP_INFO_1 info{};
    // The structure has non-const string fields although the call only reads them, hence the
    // casts. The strings are borrowed for the duration of the call.
    info.lgrpi1_name = const_cast<LPWSTR>(group.c_str());
    info.lgrpi1_comment = const_cast<LPWSTR>(comment.c_str());
    return NetProc<decltype(&NetLocalGroupAdd)>("NetLocalGroupAdd")(Server(computer), 1,
                                                                     reinterpret_cast<LPBYTE>(&info), nullptr);
  }
  DWORD LocalGroupDel(const std::wstring& computer, const std::wstring& group) override {
    return NetProc<decltype(&NetLocalGroupDel)>("NetLocalGroupDel")(Server(computer), group.c_str());
  }
  DWORD UserAdd(const std::wstring& computer, const TNewUser& user) override {
    // Level 2 of the user record. Fields not set below stay zero from the initialiser.
    USER_INFO_2 info{};
    info.usri2_name = const_cast<LPWSTR>(user.Name.c_str());
    info.usri2_password = const_cast<LPWSTR>(user.Password.c_str());
    info.usri2_full_name = const_cast<LPWSTR>(user.FullName.c_str());
    info.usri2_comment = const_cast<LPWSTR>(user.Comment.c_str());
    // NetUserAdd accepts no other privilege level for a new account; further rights come from
    // group membership.
    info.usri2_priv = USER_PRIV_USER;
    // The zero from the initialiser would not mean "no expiry"; this value does.
    info.usri2_acct_expires = TIMEQ_FOREVER;
    info.usri2_flags = user.Flags;
    return NetProc<decltype(&NetUserAdd)>("NetUserAdd")(Server(computer), 2, reinterpret_cast<LPBYTE>(&info),
                                                         nullptr);
  }
  DWORD UserDel(const std::wstring& computer, const std::wstring& user) override {
    return NetProc<decltype(&NetUserDel)>("NetUserDel")(Server(computer), user.c_str());
  }
  DWORD LocalGroupAddMember(const std::wstring& computer, const std::wstring& group,
                            const std::wstring& member) override {
    // Level 3 names the member by text, so Windows has to resolve it. The final argument is the
    // number of records passed.
    LOCALGROUP_MEMBERS_INFO_3 info{const_cast<LPWSTR>(member.c_str())};
    return NetProc<decltype(&NetLocalGroupAddMembers)>("NetLocalGroupAddMembers")(
        Server(computer), group.c_str(), 3, reinterpret_cast<LPBYTE>(&info), 1);
  }
  DWORD LocalGroupDelMember(const std::wstring& computer, const std::wstring& group,
                            const std::wstring& member) override {
    LOCALGROUP_MEMBERS_INFO_3 info{const_cast<LPWSTR>(member.c_str())};
    return NetProc<decltype(&NetLocalGroupDelMembers)>("NetLocalGroupDelMembers")(
        Server(computer), group.c_str(), 3, reinterpret_cast<LPBYTE>(&info), 1);
  }
  DWORD LocalGroupAddMemberSid(const std::wstring& computer, const std::wstring& group, const TSidBytes& sid) override {
    // Level 0 identifies the member by its SID, so no name has to be resolved when the member is
    // added.
    LOCALGROUP_MEMBERS_INFO_0 info{const_cast<BYTE*>(sid.data())};
    return NetProc<decltype(&NetLocalGroupAddMembers)>("NetLocalGroupAddMembers")(
        Server(computer), group.c_str(), 0, reinterpret_cast<LPBYTE>(&info), 1);
  }
  DWORD GlobalGroupAddUser(const std::wstring& computer, const std::wstring& group, const std::wstring& user) override {
    return NetProc<decltype(&NetGroupAddUser)>("NetGroupAddUser")(Server(computer), group.c_str(), user.c_str());
  }
  DWORD GlobalGroupDelUser(const std::wstring& computer, const std::wstring& group, const std::wstring& user) override {
    return NetProc<decltype(&NetGroupDelUser)>("NetGroupDelUser")(Server(computer), group.c_str(), user.c_str());
  }
  DWORD EnumLocalGroups(const std::wstring& computer, std::vector<std::wstring>& names) override {
    auto enumerate = NetProc<decltype(&NetLocalGroupEnum)>("NetLocalGroupEnum");
    // Names are appended, so whatever the caller's list held before stays in front. A record
    // without a name still yields an entry, an empty string.
    return EnumerateAll<LOCALGROUP_INFO_1>(
        [&](LPBYTE* data, DWORD* read, DWORD* total, DWORD_PTR* resume) {
          return enumerate(Server(computer), 1, data, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        [&](const LOCALGROUP_INFO_1& g) { names.push_back(g.lgrpi1_name ? g.lgrpi1_name : L""); });
  }
  DWORD EnumGlobalGroups(const std::wstring& computer, std::vector<std::wstring>& names) override {
    auto enumerate = NetProc<decltype(&NetGroupEnum)>("NetGroupEnum");
    return EnumerateAll<GROUP_INFO_1>(
        [&](LPBYTE* data, DWORD* read, DWORD* total, DWORD_PTR* resume) {
          return enumerate(Server(computer), 1, data, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        [&](const GROUP_INFO_1& g) { names.push_back(g.grpi1_name ? g.grpi1_name : L""); });
  }
  DWORD EnumUsers(const std::wstring& computer, std::vector<TUserEntry>& users) override {
    auto enumerate = NetProc<decltype(&NetUserEnum)>("NetUserEnum");
    return EnumerateAll<USER_INFO_3>(
        [&](LPBYTE* data, DWORD* read, DWORD* total, DWORD_PTR* resume) {
          // NetUserEnum takes a DWORD resume handle where the group calls take a DWORD_PTR. On
          // 64-bit Windows the two differ in size, so the value is copied in and out instead of
          // casting the pointer.
          DWORD handle = static_cast<DWORD>(*resume);
          DWORD status = enumerate(Server(computer), 3, 0, data, MAX_PREFERRED_LENGTH, read, total, &handle);
          *resume = handle;
          return status;
        },
        [&](const USER_INFO_3& u) {
          // Flags and expiry are copied raw; FindAllUsers interprets them.
          users.push_back({u.usri3_name ? u.usri3_name : L"", u.usri3_flags, u.usri3_acct_expires});
        });
  }
  DWORD LookupName(const std::wstring& computer, const std::wstring& account, TSidBytes& sid) override {
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    // The first call passes no buffers and is expected to fail; it is made for the sizes it
    // reports. A SID size still at zero means that the name itself could not be looked up, and the
    // last error says why.
    LookupAccountNameW(Server(computer), account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return GetLastError();
    TSidBytes buffer(sidSize);
    // The call insists on a buffer for the domain, though only the SID is handed back.
    std::wstring domain(domainSize + 1, L'\0');
    if (!LookupAccountNameW(Server(computer), account.c_str(), buffer.data(), &sidSize, domain.data(), &domainSize,
                            &use))
      return GetLastError();
    // Assigned after success only, so a failed look-up leaves the caller's SID as it was.
    sid = std::move(buffer);
    return ERROR_SUCCESS;
  }
  DWORD LookupSid(const std::wstring& computer, const TSidBytes& sid, std::wstring& name,
                  std::wstring& domain) override {
    // The sizes count characters and include the terminator. A name that does not fit makes the
    // look-up fail, and that error is returned with name and domain untouched.
    std::array<wchar_t, kNameChars> nameBuffer{}, domainBuffer{};
    DWORD nameSize = kNameChars, domainSize = kNameChars;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(Server(computer), const_cast<BYTE*>(sid.data()), nameBuffer.data(), &nameSize,
                           domainBuffer.data(), &domainSize, &use))
      return GetLastError();
    name = nameBuffer.data();
    domain = domainBuffer.data();
    return ERROR_SUCCESS;
  }
  std::wstring ProfilePath(const std::wstring& computer, const std::wstring& sidText) override {
    HKEY root = HKEY_LOCAL_MACHINE;
    // Declared outside the if block so that the connected key stays open until the value has been
    // read. HKEY_LOCAL_MACHINE itself is predefined and is not put in it.
    TUniqueKey remote;
    if (!computer.empty()) {
      HKEY connected = nullptr;
      if (RegConnectRegistryW(computer.c_str(), HKEY_LOCAL_MACHINE, &connected) != ERROR_SUCCESS) return L"";
      remote.Reset(connected);
      root = connected;
    }
    wchar_t path[MAX_PATH] = {};
    // RegGetValueW counts bytes, not characters. A path that does not fit gives the same empty
    // result as an account without a profile.
    DWORD size = sizeof(path);
    // Read as stored: the variables in it belong to the computer that holds the profile.
    if (RegGetValueW(root, (std::wstring(kProfileListKey) + sidText).c_str(), L"ProfileImagePath",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, path, &size) != ERROR_SUCCESS)
      return L"";
    return path;
  }
  bool FolderExists(const std::wstring& path) override {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the directory test, so it has to be
    // ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  uint64_t UtcNow() override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Joins the two halves into one tick count. For example, 116444736010000000 ticks are
    // 11644473601 seconds since 1601, and taking off the epoch distance leaves 1, one second into
    // 1970. Fractions of a second are dropped.
    const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / kFileTimeTicksPerSecond - kSecondsBetween1601And1970;
  }
};

TRealNetAccounts realNetAccounts;

// True for an empty name and for "localhost", with or without leading backslashes. This computer's
// own network name is not recognised and is handled like a remote one.
bool IsLocalComputerName(const std::wstring& computer) {
  std::wstring bare = computer.rfind(L"\\\\", 0) == 0 ? computer.substr(2) : computer;
  return bare.empty() || SameText(bare, L"localhost");
}

// The profile folder seen from here: a remote drive path goes through the administrative share.
std::wstring ReachableProfilePath(const std::wstring& computer, const std::wstring& path) {
  // COMPUTER must already start with two backslashes. "\\PC1" and "C:\Users\Ann" give
  // "\\PC1\C$\Users\Ann". A path without a drive letter in front, or one on this computer, is
  // returned unchanged.
  if (computer.empty() || path.size() < 2 || path[1] != L':') return path;
  return computer + L"\\" + path.substr(0, 1) + L"$" + path.substr(2);
}

} // namespace

INetAccounts& RealNetAccounts() { return realNetAccounts; }

DWORD CreateLocalGroup(const std::wstring& computer, const std::wstring& group, const std::wstring& comment) {
  return NetAccounts().LocalGroupAdd(computer, group, comment);
}

DWORD DeleteLocalGroup(const std::wstring& computer, const std::wstring& group) {
  return NetAccounts().LocalGroupDel(computer, group);
}

// Returns the status of the creation alone. A group that cannot be joined is passed over, and the
// caller does not learn of it.
DWORD CreateUserAccount(const std::wstring& computer, const TNewUser& user, const std::vector<std::wstring>& groups) {
  INetAccounts& net = NetAccounts();
  const DWORD status = net.UserAdd(computer, user);
  // Someone else's account of that name must not gain our groups.
  if (status != NERR_Success) return status;
  for (const std::wstring& group : groups) {
    // The caller may give the English name of a built-in group, but Windows knows the group by its
    // translated name.
    const std::wstring local = LocalGroupName(group);
    if (user.Name.empty() || local.empty()) continue;
    TSidBytes sid;
    // The SID is looked up on the computer that holds the new account, so the member added is that
    // account and not a namesake elsewhere.
    if (net.LookupName(computer, user.Name, sid) != ERROR_SUCCESS) continue;
    net.LocalGroupAddMemberSid(computer, local, sid);
  }
  return status;
}

DWORD DeleteUserAccount(const std::wstring& computer, const std::wstring& user) {
  return NetAccounts().UserDel(computer, user);
}

// The four membership functions add the backslashes here, because TRealNetAccounts passes the
// computer name on unchanged.
DWORD AddLocalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& member) {
  return NetAccounts().LocalGroupAddMember(WithBackslashes(computer), group, member);
}
DWORD RemoveLocalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& member) {
  return NetAccounts().LocalGroupDelMember(WithBackslashes(computer), group, member);
}
DWORD AddGlobalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& user) {
  return NetAccounts().GlobalGroupAddUser(WithBackslashes(computer), group, user);
}
DWORD RemoveGlobalGroupMember(const std::wstring& computer, const std::wstring& group, const std::wstring& user) {
  return NetAccounts().GlobalGroupDelUser(WithBackslashes(computer), group, user);
}

// Local names come first, then global ones. A failed local enumeration yields no list, whereas a
// failed global one does so only if local groups were not wanted. With neither flag set the result
// is an empty list, which differs from no list.
std::optional<std::vector<std::wstring>> FindAllGroups(const std::wstring& computer, bool local, bool global) {
  INetAccounts& net = NetAccounts();
  const std::wstring server = WithBackslashes(computer);
  std::vector<std::wstring> names;
  if (local && net.EnumLocalGroups(server, names) != NERR_Success) return std::nullopt;
  if (global) {
    // Collected apart from the local names, so an enumeration that breaks off halfway adds none of
    // its names to the result.
    std::vector<std::wstring> globals;
    if (net.EnumGlobalGroups(server, globals) != NERR_Success) {
      if (!local) return std::nullopt;
      return names;
    }
    names.insert(names.end(), globals.begin(), globals.end());
  }
  return names;
}

std::optional<std::vector<std::wstring>> FindAllUsers(const std::wstring& computer, bool profileFilter,
                                                      bool lockFilter) {
  INetAccounts& net = NetAccounts();
  // Blanking the name of this computer keeps the account look-up, the registry read and the folder
  // check below on their local paths.
  const std::wstring server = IsLocalComputerName(computer) ? std::wstring() : WithBackslashes(computer);
  std::vector<TUserEntry> users;
  if (net.EnumUsers(server, users) != NERR_Success) return std::nullopt;
  // Taken once, so that the accounts in one list are measured against the same moment.
  const uint64_t now = net.UtcNow();
  std::vector<std::wstring> kept;
  for (const TUserEntry& user : users) {
    const bool enabled = !(user.Flags & UF_ACCOUNTDISABLE);
    const bool unlocked = !(user.Flags & UF_LOCKOUT);
    // Both sides are UTC: the expiry is seconds since 1970 in UTC.
    const bool unexpired = user.AccountExpires == TIMEQ_FOREVER || now < user.AccountExpires;
    // The tests run from cheap to costly: the disabled flag is already at hand, while the SID, the
    // registry value and the folder may each need a request to the other computer. Any of them
    // coming back empty drops the account.
    if (profileFilter) {
      if (!enabled) continue;
      const std::wstring sid = AccountNameToSid(user.Name, server);
      const std::wstring profile = sid.empty() ? L"" : net.ProfilePath(server, sid);
      if (profile.empty() || !net.FolderExists(ReachableProfilePath(server, profile))) continue;
    }
    // Looks at lockout and expiry only. A disabled account passes this filter and is dropped by
    // the profile filter alone.
    if (lockFilter && !(unlocked && unexpired)) continue;
    kept.push_back(user.Name);
  }
  return kept;
}

std::wstring SidToText(const TSidBytes& sid) {
  // The empty test comes first because IsValidSid reads through the pointer, and an empty vector
  // may have none to give.
  if (sid.empty() || !IsValidSid(const_cast<BYTE*>(sid.data()))) return L"";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return L"";
  // The text was allocated by Windows and has to be released locally. The returned string is built
  // from it before the owner goes out of scope.
  TLocalMemory<wchar_t> owner(text);
  return text;
}

// An unknown account and an unreachable computer both give an empty text, so callers cannot tell
// the two apart.
std::wstring AccountNameToSid(const std::wstring& account, const std::wstring& computer) {
  TSidBytes sid;
  if (NetAccounts().LookupName(computer, account, sid) != ERROR_SUCCESS) return L"";
  return SidToText(sid);
}

namespace {

// Copies the binary SID into a vector of exactly its length. On malformed text the vector is left
// alone.
bool SidFromText(const std::wstring& text, TSidBytes& sid) {
  PSID binary = nullptr;
  if (!ConvertStringSidToSidW(text.c_str(), &binary)) return false;
  TLocalMemory<void> owner(binary);
  const BYTE* bytes = static_cast<const BYTE*>(binary);
  sid.assign(bytes, bytes + GetLengthSid(binary));
  return true;
}

} // namespace

std::wstring SidToAccountName(const std::wstring& sidText, const std::wstring& computer) {
  TSidBytes sid;
  std::wstring name, domain;
  if (!SidFromText(sidText, sid) || NetAccounts().LookupSid(computer, sid, name, domain) != ERROR_SUCCESS) return L"";
  // Domain "PC1" and name "Ann" give "PC1\Ann".
  return domain.empty() ? name : domain + L"\\" + name;
}

bool SidTextToLocalName(const std::wstring& sidText, std::wstring& name) {
  TSidBytes sid;
  std::wstring domain;
  // The empty computer name asks this machine. The domain is dropped, as the local group calls
  // take the bare group name.
  return SidFromText(sidText, sid) && NetAccounts().LookupSid(L"", sid, name, domain) == ERROR_SUCCESS;
}

std::wstring WellKnownGroupSid(const std::wstring& englishName) {
  for (const TWellKnownGroup& group : kWellKnownGroups)
    if (SameText(englishName, group.Name)) return group.Sid;
  return L"";
}

// On a German system "Users" leads to S-1-5-32-545 and from there to "Benutzer". If the look-up
// fails, the name given is returned, so custom groups and unresolved ones take the same path.
std::wstring LocalGroupName(const std::wstring& name) {
  const std::wstring sid = WellKnownGroupSid(name);
  std::wstring local;
  if (!sid.empty() && SidTextToLocalName(sid, local)) return local;
  return name;
}

// Tries three sources in turn: the system's messages, then netmsg.dll, then a plain "error 2224"
// built from the number. The result is therefore never empty.
std::wstring AccountErrorText(DWORD status) {
  std::wstring text = SystemErrorMessage(status);
  if (text.empty()) {
    // Network-management codes (2100 and up) have their texts in netmsg.dll.
    HMODULE messages = LoadSystemLibrary(L"netmsg.dll");
    LPWSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a new pointer through its buffer argument, which
    // explains the odd cast. IGNORE_INSERTS is needed because no arguments are supplied for
    // placeholders such as %1.
    if (messages &&
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       messages, status, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr)) {
      TLocalMemory<wchar_t> owner(buffer);
      // Copied while owner still holds the buffer. Message texts end in a line break, which the
      // loop below takes off so that the text fits inside a sentence.
      text = buffer;
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    }
  }
  return text.empty() ? L"error " + std::to_wstring(status) : text;
}
