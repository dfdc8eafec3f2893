/*
 * Compares account conversions with fixed texts: binary SIDs to their text form, group names to
 * well-known SIDs, and error codes to messages. One test instead asks the system's own account
 * look-up, so its answers come from the machine it runs on.
 */
#include <gtest/gtest.h>

#include "fakes/AccountFakes.h"
#include "system/Accounts.h"

TEST(Accounts, SidToTextPrintsTheWholeAuthority) {
  struct Case {
    const char* name;
    // Six bytes, most significant first: {0, 0, 0, 0, 1, 0} is 1 * 256 + 0, hence "S-1-256".
    // Reading the last byte alone would give 0.
    SID_IDENTIFIER_AUTHORITY authority;
    std::vector<DWORD> subAuthorities;
    std::wstring expected;
  } cases[] = {
      {"local system", SECURITY_NT_AUTHORITY, {18}, L"S-1-5-18"},
      {"sub-authority above 2^31 unsigned", SECURITY_NT_AUTHORITY, {21, 3000000000u, 1}, L"S-1-5-21-3000000000-1"},
      {"authority beyond its last byte", {{0, 0, 0, 0, 1, 0}}, {7}, L"S-1-256-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD s[8] = {};
    // The call below takes eight separate values; unused ones stay zero and the count passed
    // decides how many enter the SID.
    for (size_t i = 0; i < c.subAuthorities.size(); ++i) s[i] = c.subAuthorities[i];
    PSID sid = nullptr;
    SID_IDENTIFIER_AUTHORITY authority = c.authority;
    ASSERT_TRUE(AllocateAndInitializeSid(&authority, static_cast<BYTE>(c.subAuthorities.size()), s[0], s[1], s[2], s[3],
                                         s[4], s[5], s[6], s[7], &sid));
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    // Copied before FreeSid, since the bytes belong to the system's allocation.
    TSidBytes binary(bytes, bytes + GetLengthSid(sid));
    FreeSid(sid);
    EXPECT_EQ(SidToText(binary), c.expected);
  }
  EXPECT_EQ(SidToText({}), L"");
}

// Case is ignored, but only the English names count: "Administratoren" gives an empty text.
TEST(Accounts, WellKnownGroups) {
  struct Case {
    const wchar_t* name;
    const wchar_t* sid;
  } cases[] = {
      {L"power users", L"S-1-5-32-547"},
      {L"ADMINISTRATORS", L"S-1-5-32-544"},
      {L"Remote Desktop Users", L"S-1-5-32-555"},
      {L"Administratoren", L""},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WellKnownGroupSid(c.name), c.sid);
  }
}

// Wine's account look-up is real for the built-in accounts.
TEST(Accounts, RealLookUpOfBuiltInAccounts) {
  EXPECT_EQ(AccountNameToSid(L"Everyone", L""), L"S-1-1-0");
  std::wstring name;
  ASSERT_TRUE(SidTextToLocalName(L"S-1-5-32-544", name));
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(SidToAccountName(L"S-1-5-21-1-2-3-4242", L""), L"");
}

TEST(Accounts, NetworkStatusTexts) {
  EXPECT_NE(AccountErrorText(ERROR_ACCESS_DENIED), L"");
  // A code with no text anywhere still names itself.
  EXPECT_EQ(AccountErrorText(0x7FFF0001u), L"error 2147418113");
}
