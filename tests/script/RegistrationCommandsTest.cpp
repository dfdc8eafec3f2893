/*
 * Checks the script commands for the bitness mode, system restore points and library registration
 * by the variables and side effects they leave. Restore points go to a bound fake that records the
 * requests. Registration loads a real fixture DLL, which reports through a log file named in an
 * environment variable, so that variable is set before the scripts run. The bitness mode outlives
 * a script run, so its test saves and restores it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/ModulePath.h"
#include "ScriptFixture.h"
#include "fakes/RestorePointFakes.h"
#include "foundation/Registry.h"

namespace {

std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// Keeps the last backslash. A path without one gives an empty text, because npos + 1 is 0 and
// substr then takes no characters.
std::wstring TestFolder() {
  std::wstring text = ModuleFilePath(nullptr);
  return text.substr(0, text.find_last_of(L'\\') + 1);
}

} // namespace

// The three flags stand for Win32, ia64 and x64 in that order, and a later TRUE overrides an
// earlier one: TRUE, empty, TRUE gives x64. Only the upper-case word counts, so "true" and "True"
// change nothing.
TEST(RegistrationCommands, Set64BitModeLastTrueWins) {
  struct Case {
    const wchar_t* line;
    const wchar_t* expected;
  } cases[] = {
      {L"Set 64 Bit Mode|TRUE||TRUE", L"x64"},
      {L"Set 64 Bit Mode|TRUE|TRUE|", L"ia64"},
      {L"Set 64 Bit Mode|TRUE||", L"Win32"},
      {L"Set 64 Bit Mode|true|True|", L"unchanged"},
      {L"Set 64 Bit Mode|||", L"unchanged"},
  };
  const std::wstring before = GetBitnessMode();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A mode the command never sets, renewed for every case, shows whether the command wrote
    // anything.
    SetBitnessMode(L"unchanged");
    ASSERT_EQ(RunTestScript({c.line}), kExitNormal);
    EXPECT_EQ(GetBitnessMode(), c.expected);
  }
  SetBitnessMode(before);
}

// On success the variable receives the sequence number, 42 from the fake; on failure it receives a
// word for the status. The type code 0 to 3 selects the kind of restore point.
TEST(RegistrationCommands, SystemRestoreBegin) {
  struct Case {
    const char* name;
    bool available, succeeds;
    DWORD failureStatus;
    std::wstring typeCode;
    std::wstring expected;
    DWORD type;
  } cases[] = {
      {"started", true, true, 0, L"0", L"42", APPLICATION_INSTALL},
      {"settings", true, true, 0, L"1", L"42", MODIFY_SETTINGS},
      {"uninstall", true, true, 0, L"2", L"42", APPLICATION_UNINSTALL},
      {"driver", true, true, 0, L"3", L"42", DEVICE_DRIVER_INSTALL},
      {"switched off", true, false, ERROR_SERVICE_DISABLED, L"0", L"DISABLED", APPLICATION_INSTALL},
      {"disk full", true, false, ERROR_DISK_FULL, L"0", L"DISKFULL", APPLICATION_INSTALL},
      // A failure without a status is still a failure, not the number the call left behind.
      {"failure with status 0", true, false, 0, L"0", L"UNKNOWN", APPLICATION_INSTALL},
      {"not installed", false, true, 0, L"0", L"UNINSTALLED", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeRestorePointApi fake;
    fake.available = c.available;
    fake.succeeds = c.succeeds;
    fake.failureStatus = c.failureStatus;
    TRestorePointBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Set Variable|N|7", L"System Restore|TRUE||SEQ|Install $N$|" + c.typeCode}), kExitNormal);
    EXPECT_EQ(Var(L"SEQ"), c.expected);
    // Without the API no request may be made, so there is no record to look at and the type in
    // that row goes unused.
    if (!c.available) {
      EXPECT_TRUE(fake.points.empty());
      continue;
    }
    ASSERT_EQ(fake.points.size(), 1u);
    EXPECT_EQ(fake.points[0].dwEventType, static_cast<DWORD>(BEGIN_NESTED_SYSTEM_CHANGE));
    EXPECT_EQ(fake.points[0].dwRestorePtType, c.type);
    EXPECT_STREQ(fake.points[0].szDescription, "Install 7");
  }
}

TEST(RegistrationCommands, SystemRestoreDescriptionStaysTerminated) {
  TFakeRestorePointApi fake;
  TRestorePointBinding bind(&fake);
  const std::wstring longText(80, L'd');
  ASSERT_EQ(RunTestScript({L"System Restore|TRUE||SEQ|" + longText + L"|0"}), kExitNormal);
  ASSERT_EQ(fake.points.size(), 1u);
  const RESTOREPOINTINFOA& point = fake.points[0];
  // Of the 80 characters MAX_DESC - 1 are kept, which leaves the last place for the terminator.
  // strnlen stops at the array's end even if that terminator were missing.
  EXPECT_EQ(std::string(point.szDescription, strnlen(point.szDescription, MAX_DESC)), std::string(MAX_DESC - 1, 'd'));
  EXPECT_EQ(point.szDescription[MAX_DESC - 1], '\0');
}

TEST(RegistrationCommands, SystemRestoreRefusesUnknownTypeCodes) {
  for (const wchar_t* code : {L"4", L"-1", L"x", L""}) {
    SCOPED_TRACE(code);
    TFakeRestorePointApi fake;
    TRestorePointBinding bind(&fake);
    // A bad code, an empty one included, is a script error: the run stops before the next line,
    // and no restore point is begun.
    EXPECT_EQ(RunTestScript({std::wstring(L"System Restore|TRUE||SEQ|d|") + code, L"Set Variable|AFTER|ran"}),
              kExitRuntimeError);
    EXPECT_TRUE(fake.points.empty());
    EXPECT_EQ(Var(L"AFTER"), L"<undefined>");
  }
}

// Ending needs a numeric sequence. DISABLED is what a failed start stores, so a script may pass it
// on unchecked, and then nothing may be ended or removed.
TEST(RegistrationCommands, SystemRestoreEnd) {
  struct Case {
    const char* name;
    std::wstring line;
    size_t ends;
    std::vector<DWORD> removed;
  } cases[] = {
      {"end", L"System Restore|FALSE|||||$S$|FALSE", 1, {}},
      {"end and remove", L"System Restore|FALSE|||||$S$|TRUE", 1, {42}},
      {"no sequence", L"System Restore|FALSE||||||TRUE", 0, {}},
      {"not a number", L"System Restore|FALSE|||||DISABLED|TRUE", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeRestorePointApi fake;
    TRestorePointBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Set Variable|S|42", c.line}), kExitNormal);
    ASSERT_EQ(fake.points.size(), c.ends);
    if (c.ends) {
      EXPECT_EQ(fake.points[0].dwEventType, static_cast<DWORD>(END_NESTED_SYSTEM_CHANGE));
      EXPECT_EQ(fake.points[0].llSequenceNumber, 42);
      EXPECT_EQ(fake.points[0].dwRestorePtType, 0u);
    }
    EXPECT_EQ(fake.removed, c.removed);
  }
}

// The fixture DLL records each call it gets: registration calls it once.
TEST(RegistrationCommands, RegisterLibraryCallsTheServerOnce) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test programs that run at the same time from sharing a log.
  const std::wstring log = std::wstring(temp) + L"vek-registration-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  DeleteFileW(log.c_str());
  SetEnvironmentVariableW(L"VEK_REGISTRATION_LOG", log.c_str());
  const std::wstring dll = TestFolder() + L"vek_registration_fixture.dll";
  struct Case {
    const char* name;
    std::wstring line;
    std::wstring result;
    std::string log;
  } cases[] = {
      {"register", L"Register Library|" + dll + L"|TRUE|R", L"TRUE", "register\n"},
      {"unregister", L"Register Library|" + dll + L"|FALSE|R", L"TRUE", "unregister\n"},
      {"missing file", L"Register Library|" + TestFolder() + L"missing.dll|TRUE|R", L"FALSE", ""},
      {"missing type library", L"Register Library|" + TestFolder() + L"missing.tlb|TRUE|R", L"FALSE", ""},
      {"no result variable", L"Register Library|" + dll + L"|TRUE|", L"<undefined>", "register\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTestScript({c.line}), kExitNormal);
    EXPECT_EQ(Var(L"R"), c.result);
    // If the DLL was never called there is no file; the stream then yields an empty text, which is
    // what the missing-file cases expect.
    std::ifstream in(std::filesystem::path(log), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Closed before the deletion below, which an open handle could block. The next case has to
    // start without a log.
    in.close();
    EXPECT_EQ(text.str(), c.log);
    DeleteFileW(log.c_str());
  }
  SetEnvironmentVariableW(L"VEK_REGISTRATION_LOG", nullptr);
}
