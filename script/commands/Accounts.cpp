// "Create Group", "Delete Group", "Create User", "Delete User", "Add to
// Group", "Remove From Group", "Convert SID", "Find All Users" and "Find All
// Groups".
#include <windows.h>
#include <lm.h>

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"
#include "system/Accounts.h"

namespace {

// The translation is looked up before variables are expanded, so a translated text may hold
// variables of its own. ENTRY numbers the translatable texts of one script line; without a current
// language the parameter's own text is used.
std::wstring Localized(const TCall& call, int n, int entry) {
  std::wstring text = call.Param(n);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), entry);
  return ExpandVariables(text);
}

// The script goes on after a failure; LASTERROR tells what went wrong.
void Report(const TCall& call, DWORD status, const std::wstring& what) {
  // Success leaves LASTERROR as it was, so a text from an earlier failed command stays there.
  if (status != NERR_Success) SetVariable(L"LASTERROR", what + L": " + AccountErrorText(status), call.Phase());
}

void CmdCreateGroup(const TCall& call) {
  const std::wstring group = call.Expanded(1);
  Report(call, CreateLocalGroup(call.Expanded(3), group, Localized(call, 2, 1)), L"Cannot create the group " + group);
}

void CmdDeleteGroup(const TCall& call) {
  const std::wstring group = call.Expanded(1);
  Report(call, DeleteLocalGroup(call.Expanded(2), group), L"Cannot delete the group " + group);
}

// Each item of the comma text holds a group name in its first comma-separated
// field; names such as "Remote Desktop Users" keep their blanks.
std::vector<std::wstring> GroupList(const std::wstring& text) {
  std::vector<std::wstring> groups;
  // Without a comma, find gives npos and substr keeps the whole item; an item "Staff,x" gives
  // "Staff".
  for (const std::wstring& item : CommaTextToList(text)) groups.push_back(item.substr(0, item.find(L',')));
  return groups;
}

void CmdCreateUser(const TCall& call) {
  TNewUser user;
  user.Name = call.Expanded(1);
  user.FullName = Localized(call, 2, 1);
  user.Comment = Localized(call, 3, 2);
  user.Password = call.Expanded(4);
  // UF_SCRIPT is the base value; parameters 5 to 7 each add one independent bit, so all
  // combinations are possible.
  user.Flags = UF_SCRIPT;
  if (TextToBool(call.Param(5))) user.Flags |= UF_PASSWD_CANT_CHANGE;
  if (TextToBool(call.Param(6))) user.Flags |= UF_DONT_EXPIRE_PASSWD;
  if (TextToBool(call.Param(7))) user.Flags |= UF_ACCOUNTDISABLE;
  // The group text is localized and expanded before it is split, so one variable can supply
  // several groups.
  Report(call, CreateUserAccount(call.Expanded(8), user, GroupList(Localized(call, 9, 3))),
         L"Cannot create the user " + user.Name);
}

void CmdDeleteUser(const TCall& call) {
  const std::wstring user = call.Expanded(1);
  Report(call, DeleteUserAccount(call.Expanded(2), user), L"Cannot delete the user " + user);
}

// Shared by the add and remove commands. Parameter 4 chooses between global and local group calls;
// the four calls take their arguments in the same order and give a status for Report.
void ChangeMembership(const TCall& call, bool add) {
  const std::wstring account = call.Expanded(1);
  const std::wstring group = LocalGroupName(Localized(call, 2, 1));
  const std::wstring computer = call.Expanded(3);
  DWORD status = 0;
  if (TextToBool(call.Param(4)))
    status = add ? AddGlobalGroupMember(computer, group, account) : RemoveGlobalGroupMember(computer, group, account);
  else
    status = add ? AddLocalGroupMember(computer, group, account) : RemoveLocalGroupMember(computer, group, account);
  // The parentheses keep the group name outside the choice, so it ends both messages.
  Report(call, status, (add ? L"Cannot add " + account + L" to " : L"Cannot remove " + account + L" from ") + group);
}

void CmdAddToGroup(const TCall& call) { ChangeMembership(call, true); }
void CmdRemoveFromGroup(const TCall& call) { ChangeMembership(call, false); }

// The variable named by parameter 1 is both input and output: its value is read, converted and
// written back under the same name. Parameter 2 true turns an account name into a SID, otherwise a
// SID into a name.
void CmdConvertSid(const TCall& call) {
  const std::wstring name = VariableNameOf(call.Param(1));
  const std::wstring value = GetVariable(name);
  const std::wstring computer = call.Expanded(3);
  const std::wstring converted =
      TextToBool(call.Param(2)) ? AccountNameToSid(value, computer) : SidToAccountName(value, computer);
  SetVariableGuarded(name, converted, call.Phase());
}

// Names joined with "|"; a name holding a blank, a control character, a
// quote or a "|" is quoted with inner quotes doubled.
std::wstring DelimitedText(const std::vector<std::wstring>& names) {
  // A list with one empty name becomes a pair of quotes, which keeps it distinct from an empty
  // list, whose text is empty.
  if (names.size() == 1 && names[0].empty()) return L"\"\"";
  std::wstring text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += L'|';
    const std::wstring& name = names[i];
    bool quote = false;
    // Comparing with the blank covers the control characters too, since their codes are lower. An
    // empty name among others is not quoted: "a" and an empty name give a| with nothing after the
    // bar.
    for (wchar_t c : name)
      if (c <= L' ' || c == L'"' || c == L'|') quote = true;
    if (!quote) {
      text += name;
      continue;
    }
    text += L'"';
    // Each inner quote is written twice, so the name a"b comes out as "a""b".
    for (wchar_t c : name) {
      if (c == L'"') text += L'"';
      text += c;
    }
    text += L'"';
  }
  return text;
}

// Stores the result under the upper-cased name from parameter 1. When stripping the dollars leaves
// nothing, the parameter is used as written. A missing result is stored as empty text, the same as
// a list without names, so the script cannot tell the two apart by this variable.
void StoreList(const TCall& call, const std::optional<std::vector<std::wstring>>& names) {
  const std::wstring param = call.Param(1);
  std::wstring name = StripVariableDollars(param);
  if (name.empty()) name = param;
  name = UpperCase(name);
  SetVariable(name, names ? DelimitedText(*names) : L"", call.Phase());
}

void CmdFindAllUsers(const TCall& call) {
  StoreList(call, FindAllUsers(call.Expanded(4), TextToBool(call.Param(2)), TextToBool(call.Param(3))));
}

void CmdFindAllGroups(const TCall& call) {
  StoreList(call, FindAllGroups(call.Expanded(4), TextToBool(call.Param(2)), TextToBool(call.Param(3))));
}

// The handlers are reached only through this table, so a new command needs a row here. Both find
// commands mark parameter 1 as required, as it names the variable that receives the list; "Convert
// SID" carries the kVariableDefined rule because it reads its variable before writing it.
constexpr TCommandDescriptor kCommands[] = {
    {L"Create Group", CmdCreateGroup},
    {L"Delete Group", CmdDeleteGroup},
    {L"Create User", CmdCreateUser},
    {L"Delete User", CmdDeleteUser},
    {L"Add to Group", CmdAddToGroup},
    {L"Remove From Group", CmdRemoveFromGroup},
    {L"Convert SID", CmdConvertSid, {}, TCheckRule::kVariableDefined},
    {L"Find All Users", CmdFindAllUsers, {Required(1)}},
    {L"Find All Groups", CmdFindAllGroups, {Required(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
