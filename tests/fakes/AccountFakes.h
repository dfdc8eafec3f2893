/*
 * Answers account calls from public fields that a test fills in beforehand, and logs the create,
 * delete, membership and listing calls as text. The SID, profile, folder and time queries answer
 * without a log entry. Nothing links the two sides: adding a group or user does not change the
 * lists or maps, so a test sets both up itself. TNetAccountsBinding puts the fake in place for the
 * code under test.
 */
#pragma once
// A recording stand-in for the network-management and account look-up
// calls: Wine answers most of them with success and stores nothing.
#include <windows.h>
#include <lm.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/Accounts.h"

// The SID is copied out before LocalFree releases the block that the conversion allocated. Text
// that is not a valid SID gives an empty result.
inline TSidBytes SidBytesOf(const std::wstring& text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text.c_str(), &sid)) return {};
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  TSidBytes result(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return result;
}

class TFakeNetAccounts : public INetAccounts {
public:
  // Every call as "Call|computer|arg|arg...", in order.
  std::vector<std::wstring> calls;
  // Keeps the whole record, since the log entry holds only the computer and the name. A user is
  // stored even when userAddStatus reports a failure.
  std::vector<TNewUser> usersAdded;
  DWORD status = NERR_Success;   // answer of the create, delete and membership calls
  DWORD userAddStatus = NERR_Success;
  DWORD enumLocalStatus = NERR_Success, enumGlobalStatus = NERR_Success, enumUsersStatus = NERR_Success;
  std::vector<std::wstring> localGroups, globalGroups;
  std::vector<TUserEntry> users;
  // Keys are compared exactly, including case, so an account must be entered just as the tested
  // code will ask for it.
  std::map<std::wstring, std::wstring> sidsByName;            // account -> SID text
  // Looked up with the output of SidToText, so keys must use the same spelling of the SID.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> namesBySid; // SID text -> name, domain
  std::map<std::wstring, std::wstring> profiles;              // SID text -> profile path
  std::vector<std::wstring> existingFolders;
  // Time stands still at this value until a test changes it, which keeps results that depend on
  // time repeatable.
  uint64_t now = 1700000000;

  DWORD LocalGroupAdd(const std::wstring& c, const std::wstring& g, const std::wstring& comment) override {
    return Record(L"LocalGroupAdd|" + c + L"|" + g + L"|" + comment);
  }
  DWORD LocalGroupDel(const std::wstring& c, const std::wstring& g) override {
    return Record(L"LocalGroupDel|" + c + L"|" + g);
  }
  DWORD UserAdd(const std::wstring& c, const TNewUser& user) override {
    calls.push_back(L"UserAdd|" + c + L"|" + user.Name);
    usersAdded.push_back(user);
    return userAddStatus;
  }
  DWORD UserDel(const std::wstring& c, const std::wstring& u) override { return Record(L"UserDel|" + c + L"|" + u); }
  DWORD LocalGroupAddMember(const std::wstring& c, const std::wstring& g, const std::wstring& m) override {
    return Record(L"LocalGroupAddMember|" + c + L"|" + g + L"|" + m);
  }
  DWORD LocalGroupDelMember(const std::wstring& c, const std::wstring& g, const std::wstring& m) override {
    return Record(L"LocalGroupDelMember|" + c + L"|" + g + L"|" + m);
  }
  DWORD LocalGroupAddMemberSid(const std::wstring& c, const std::wstring& g, const TSidBytes& sid) override {
    // The bytes are logged as SID text, so a test can compare the entry with a readable string.
    return Record(L"LocalGroupAddMemberSid|" + c + L"|" + g + L"|" + SidToText(sid));
  }
  DWORD GlobalGroupAddUser(const std::wstring& c, const std::wstring& g, const std::wstring& u) override {
    return Record(L"GlobalGroupAddUser|" + c + L"|" + g + L"|" + u);
  }
  DWORD GlobalGroupDelUser(const std::wstring& c, const std::wstring& g, const std::wstring& u) override {
    return Record(L"GlobalGroupDelUser|" + c + L"|" + g + L"|" + u);
  }
  // Names are appended, so entries already in the caller's list stay. On a failure status the list
  // is untouched, but the call is still logged.
  DWORD EnumLocalGroups(const std::wstring& c, std::vector<std::wstring>& names) override {
    calls.push_back(L"EnumLocalGroups|" + c);
    if (enumLocalStatus == NERR_Success) names.insert(names.end(), localGroups.begin(), localGroups.end());
    return enumLocalStatus;
  }
  DWORD EnumGlobalGroups(const std::wstring& c, std::vector<std::wstring>& names) override {
    calls.push_back(L"EnumGlobalGroups|" + c);
    if (enumGlobalStatus == NERR_Success) names.insert(names.end(), globalGroups.begin(), globalGroups.end());
    return enumGlobalStatus;
  }
  DWORD EnumUsers(const std::wstring& c, std::vector<TUserEntry>& list) override {
    calls.push_back(L"EnumUsers|" + c);
    // Unlike the group listings, this replaces the caller's list.
    if (enumUsersStatus == NERR_Success) list = users;
    return enumUsersStatus;
  }
  // The computer name is ignored: one table answers for every machine. An unknown account gives
  // ERROR_NONE_MAPPED and leaves the caller's SID as it was.
  DWORD LookupName(const std::wstring&, const std::wstring& account, TSidBytes& sid) override {
    auto it = sidsByName.find(account);
    if (it == sidsByName.end()) return ERROR_NONE_MAPPED;
    sid = SidBytesOf(it->second);
    return ERROR_SUCCESS;
  }
  DWORD LookupSid(const std::wstring&, const TSidBytes& sid, std::wstring& name, std::wstring& domain) override {
    auto it = namesBySid.find(SidToText(sid));
    if (it == namesBySid.end()) return ERROR_NONE_MAPPED;
    name = it->second.first;
    domain = it->second.second;
    return ERROR_SUCCESS;
  }
  // An unknown SID gives an empty path, not an error.
  std::wstring ProfilePath(const std::wstring&, const std::wstring& sidText) override {
    auto it = profiles.find(sidText);
    return it == profiles.end() ? L"" : it->second;
  }
  // Only the listed paths count, compared character by character; the disk is not consulted.
  bool FolderExists(const std::wstring& path) override {
    for (const auto& folder : existingFolders)
      if (folder == path) return true;
    return false;
  }
  uint64_t UtcNow() override { return now; }

private:
  // Logs first and answers afterwards, so calls that are told to fail appear in the list as well.
  DWORD Record(const std::wstring& call) {
    calls.push_back(call);
    return status;
  }
};

using TNetAccountsBinding = TSeamScope<BindNetAccounts>;
