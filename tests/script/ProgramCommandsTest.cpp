// "Run Program", "Run Program As", "Run Light Mode Setup", "Run Script" and
// "Set File Compression" against a real child program and the script control.
#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/TestProcess.h"

#include <string>
#include <vector>

#include <winioctl.h>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "foundation/FileUtils.h"
#include "foundation/RunContext.h"
#include "foundation/Seam.h"
#include "system/FileCompression.h"
#include "system/ProgramStart.h"

namespace {

// Ends with a backslash, so file names can be appended directly, as Child does.
std::wstring TestFolder() { return FolderOf(ThisExePath()); }

std::wstring Child() { return TestFolder() + L"vek_child_program.exe"; }

// Takes the bytes as UTF-16 without converting them. An odd last byte is dropped by the division,
// and a byte order mark would stay in the text as its first character.
std::wstring ReadUtf16(const std::wstring& path) {
  std::string bytes = ReadFileBytes(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

class ProgramCommands : public ::testing::Test {
protected:
  // Gives every test a scratch folder of its own. The path ends with a separator, since the tests
  // append file names to it as it is.
  void SetUp() override { dir = MakeScratchFolder(L"vekprog-"); }
  std::wstring dir;
};

TEST_F(ProgramCommands, RunProgramReturnsTheExitCodeAndWaits) {
  const std::wstring release = dir + L"release";
  // R receives the child's exit code when the command waits. Without a wait it is read at once,
  // and 259 is STILL_ACTIVE, the code Windows reports for a process that has not ended. A failed
  // start gives -1, which no case gets from a child.
  RunLineCases({
      {"exit code after the wait", L"Run Program|" + Child() + L"|TRUE|exit 42|TRUE|R", L"R", L"42"},
      {"still running without a wait", L"Run Program|" + Child() + L"|TRUE|hold " + release + L" 5|FALSE|R", L"R",
       L"259"},
      {"a program that cannot start", L"Run Program|" + dir + L"missing.exe|TRUE||TRUE|R", L"R", L"-1"},
      {"arguments keep their double backslashes",
       L"Run Program|" + Child() + L"|TRUE|args " + dir + L"args.txt \\\\server\\share a\\\\b|TRUE|R", L"R", L"0"},
      {"the program runs in its own folder", L"Run Program|" + Child() + L"|TRUE|cwd " + dir + L"cwd.txt|TRUE|R",
       L"R", L"0"},
  });
  // Written only after the whole table, so that the held child can still be running when the
  // second case reads its exit code.
  WriteFileBytes(release, "");
  const std::wstring args = ReadUtf16(dir + L"args.txt");
  // Looks for \\server\share a\\b, the argument text with its doubled backslashes unreduced. The
  // child's view is what counts, so the text comes from the file it wrote.
  EXPECT_NE(args.find(L" \\\\server\\share a\\\\b"), std::wstring::npos) << std::string(args.begin(), args.end());
  // The child's current folder has no backslash at its end while TestFolder has one, so one is
  // added before comparing.
  EXPECT_EQ(ReadUtf16(dir + L"cwd.txt") + L"\\", TestFolder());
}

// A cancelled wait has a result code of its own, -314, so a script can tell it from a failed start
// (-1) and from a program still running (259). With ABORTONERROR at FALSE the run goes on and
// notes the cancellation in ABORTEDONERROR.
TEST_F(ProgramCommands, ACancelledWaitStoresMinus314) {
  const std::wstring release = dir + L"release";
  ASSERT_EQ(RunTestScript({L"Set Variable|ABORTONERROR|FALSE", L"Set Variable|QUIL_IsCancelled|TRUE",
                           L"Run Program|" + Child() + L"|TRUE|hold " + release + L" 5|TRUE|R"}),
            kExitNormal);
  EXPECT_EQ(GetVariable(L"R"), L"-314");
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
  // Lets the child go, since the cancelled command has left it running.
  WriteFileBytes(release, "");
}

TEST_F(ProgramCommands, RunProgramAsStartsEachIdentity) {
  const std::wstring release = dir + L"release";
  WriteFileBytes(release, "");
  // The user parameter selects the identity: empty for a plain start, $QUIL_UAC$ for unelevated,
  // $QUIL_UACEX$ for elevated, anything else as an account name. With a wait R is the child's exit
  // code; the elevated start without one gives 0 although the child exits with 8. A failed start
  // is -11 here, not the -1 of "Run Program".
  RunLineCases({
      {"plain start with an environment block",
       L"Run Program As|" + Child() + L"||env VEK_B " + dir + L"env.txt|1||||R|TRUE|VEK_A=1\r\nVEK_B=\\\\two",
       L"R", L"0"},
      {"unelevated from an engine the shell does not outrank",
       L"Run Program As|" + Child() + L"||exit 7|1|$QUIL_UAC$|||R|TRUE|", L"R", L"7"},
      {"elevated and waited for", L"Run Program As|" + Child() + L"|" + dir + L"|exit 8|1|$QUIL_UACEX$|||R|TRUE|",
       L"R", L"8"},
      {"elevated without a wait", L"Run Program As|" + Child() + L"|" + dir + L"|exit 8|1|$QUIL_UACEX$|||R|FALSE|",
       L"R", L"0"},
      {"a program that cannot start", L"Run Program As|" + dir + L"missing.exe||x|1||||R|TRUE|", L"R", L"-11"},
      // Wine stubs CreateProcessWithLogonW: it refuses, and the start fails.
      {"with credentials", L"Run Program As|" + Child() + L"||exit 9|1|someone|secret|domain|R|TRUE|", L"R",
       L"-11"},
  });
  // The value of the second environment line, read back from the child: the block arrived whole
  // and both leading backslashes were kept.
  EXPECT_EQ(ReadUtf16(dir + L"env.txt"), L"\\\\two");
}

// A block is every line with a NUL after it, then one more NUL for the end: A=1 and B=2 take 4 + 4
// + 1 = 9 characters. An empty line would put that second NUL in the middle and hide B=2, so it is
// skipped. No lines give an empty vector, not a block of terminators.
TEST(ProgramStart, EnvironmentBlocksAndShowStates) {
  struct Case {
    const char* name;
    std::wstring lines;
    std::wstring block;
  } cases[] = {
      {"two lines", L"A=1\r\nB=2", std::wstring(L"A=1\0B=2\0\0", 9)},
      {"a trailing line end adds nothing", L"A=1\r\n", std::wstring(L"A=1\0\0", 5)},
      {"an empty line does not end the block early", L"A=1\r\n\r\nB=2", std::wstring(L"A=1\0B=2\0\0", 9)},
      {"no lines, no block", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wchar_t> block = EnvironmentBlock(c.lines);
    EXPECT_EQ(std::wstring(block.begin(), block.end()), c.block);
  }
  // The first argument is the script's own numbering, not an SW_ constant: 7 hands back the second
  // argument, while 4 gives SW_SHOWMINNOACTIVE even though the second argument asks for a hidden
  // window.
  EXPECT_EQ(ShowStateOf(7, SW_SHOW), SW_SHOW);
  EXPECT_EQ(ShowStateOf(7, SW_HIDE), SW_HIDE);
  EXPECT_EQ(ShowStateOf(4, SW_HIDE), SW_SHOWMINNOACTIVE);
}

// The leading 1 selects VBScript and 0 JScript. A variable reference in the script must arrive as
// one string literal, whatever its value contains; each hostile value would raise an error if any
// of it ran as code, turning COMPLETE into EXCEPTION. The lengths are counted after expansion: the
// backslash case has 15 characters, and "one", CR, LF, "two" has 8.
TEST_F(ProgramCommands, RunScriptKeepsValuesData) {
  struct Case {
    const char* name;
    std::wstring value; // of V
    std::wstring line;
    std::wstring expected;
  } cases[] = {
      {"a statement that runs", L"", L"Run Script|1|0|FALSE|FALSE|FALSE|R|x = 1 + 1", L"COMPLETE"},
      {"a statement that raises", L"", L"Run Script|1|0|FALSE|FALSE|FALSE|R|Err.Raise 5", L"EXCEPTION"},
      {"JScript", L"", L"Run Script|0|0|FALSE|FALSE|FALSE|R|var x = 1 + 1;", L"COMPLETE"},
      {"JScript that raises", L"", L"Run Script|0|0|FALSE|FALSE|FALSE|R|throw 5;", L"EXCEPTION"},
      {"a value that closes its quotes stays text (VBScript)", L"\" : Err.Raise 5 : x = \"",
       L"Run Script|1|0|FALSE|FALSE|FALSE|R|If $V$ = \"\" Then Err.Raise 6", L"COMPLETE"},
      {"a value that closes its quotes stays text (JScript)", L"\"); throw 5; (\"",
       L"Run Script|0|0|FALSE|FALSE|FALSE|R|if ($V$ == \"\") throw 6;", L"COMPLETE"},
      {"a backslash ends no JScript string", L"\\\"; throw 5; //",
       L"Run Script|0|0|FALSE|FALSE|FALSE|R|if ($V$.length != 15) throw 6;", L"COMPLETE"},
      {"a line break inside a value", L"one\r\ntwo",
       L"Run Script|1|0|FALSE|FALSE|FALSE|R|If Len($V$) <> 8 Then Err.Raise 6", L"COMPLETE"},
      {"an unknown reference stays as written", L"",
       L"Run Script|1|0|FALSE|FALSE|FALSE|R|x = \"$UNKNOWN$\"", L"COMPLETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestRun fresh;
    LoadTestScript({L"Set Variable|ABORTONERROR|FALSE", c.line});
    TInterpreter& state = Interpreter();
    PrepareInterpreter(state);
    // Set directly, between preparation and main loop, so that quotes and line breaks reach the
    // variable without going through the parsing of a script line.
    SetVariable(L"V", c.value, L"Test");
    RunMainLoop(state);
    EXPECT_EQ(VariableOrUndefined(L"R"), c.expected);
  }
}

// Records the control codes and answers them as a volume that knows neither
// NTFS nor WOF compression would.
class TRecordingVolume : public IVolumeControl {
public:
  std::vector<std::pair<DWORD, int>> calls; // code, format or algorithm
  bool folder = false;
  DWORD answer = ERROR_INVALID_FUNCTION;
  bool IsFolder(const std::wstring&) override { return folder; }
  DWORD Control(const std::wstring&, DWORD, DWORD code, const void* input, DWORD inputSize, void*, DWORD) override {
    // -1 stands for a control code without a detail, or one whose input has an unexpected size.
    int detail = -1;
    if (code == FSCTL_SET_COMPRESSION && inputSize == sizeof(USHORT)) detail = *static_cast<const USHORT*>(input);
    // The input is five ULONGs: version and provider of the outer structure, then version,
    // algorithm and flags of the inner one. Index 3 is the algorithm.
    if (code == FSCTL_SET_EXTERNAL_BACKING && inputSize == 20)
      detail = static_cast<int>(static_cast<const ULONG*>(input)[3]);
    calls.emplace_back(code, detail);
    // The query for an external backing is refused whatever answer is set to, so a file always
    // looks as if it had none.
    return code == FSCTL_GET_EXTERNAL_BACKING ? ERROR_INVALID_FUNCTION : answer;
  }
};

// The cases depend on their order: the second chooses no level and expects LZNT1 because the first
// one used it. The third sets two flags, and the first of them, no compression, wins.
TEST_F(ProgramCommands, CompressionLevelsReachTheVolume) {
  const std::wstring file = dir + L"c.txt";
  WriteFileBytes(file, "data");
  TRecordingVolume volume;
  TSeamScope<BindVolumeControl> bind(&volume);
  struct Case {
    const char* name;
    std::wstring flags; // parameters 4 to 9
    bool folder;
    DWORD code;
    int detail;
  } cases[] = {
      {"LZNT1", L"FALSE|TRUE|FALSE|FALSE|FALSE|FALSE", false, FSCTL_SET_COMPRESSION, COMPRESSION_FORMAT_LZNT1},
      {"no choice repeats the last level", L"FALSE|FALSE|FALSE|FALSE|FALSE|FALSE", false, FSCTL_SET_COMPRESSION,
       COMPRESSION_FORMAT_LZNT1},
      {"none", L"TRUE|TRUE|FALSE|FALSE|FALSE|FALSE", false, FSCTL_SET_COMPRESSION, COMPRESSION_FORMAT_NONE},
      {"LZNT1 on a folder", L"FALSE|TRUE|FALSE|FALSE|FALSE|FALSE", true, FSCTL_SET_COMPRESSION,
       COMPRESSION_FORMAT_LZNT1},
      {"XPRESS8K through WOF", L"FALSE|FALSE|FALSE|TRUE|FALSE|FALSE", false, FSCTL_SET_EXTERNAL_BACKING,
       FILE_PROVIDER_COMPRESSION_XPRESS8K},
      {"LZX through WOF", L"FALSE|FALSE|FALSE|FALSE|FALSE|TRUE", false, FSCTL_SET_EXTERNAL_BACKING,
       FILE_PROVIDER_COMPRESSION_LZX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    volume.calls.clear();
    volume.folder = c.folder;
    ASSERT_EQ(RunTestScriptWithBars({L"Set File Compression|" + file + L"|||" + c.flags}), kExitNormal);
    ASSERT_FALSE(volume.calls.empty());
    // Only the last call is compared, as other control codes may be sent before the one that sets
    // the level.
    EXPECT_EQ(volume.calls.back().first, c.code);
    EXPECT_EQ(volume.calls.back().second, c.detail);
  }
  EXPECT_EQ(ReadFileBytes(file), "data") << "a refused compression leaves the file as it was";
}

TEST(FileCompression, DefaultLevelLeavesFoldersAlone) {
  TRecordingVolume volume;
  volume.folder = true;
  TSeamScope<BindVolumeControl> bind(&volume);
  EXPECT_FALSE(SetFileCompression(false, L"C:\\folder", kCompressionDefault));
  // Other requests may reach the volume, but none may change the folder's NTFS compression.
  for (const auto& [code, detail] : volume.calls) EXPECT_NE(code, static_cast<DWORD>(FSCTL_SET_COMPRESSION));
}

TEST_F(ProgramCommands, LightModeSetupThatCannotBeMadeLeavesTheDataFile) {
  const std::wstring data = dir + L"light.exe";
  WriteFileBytes(data, "user data");
  // The test program knows no end of its own image, so no setup can be made from it.
  ASSERT_EQ(RunTestScript({L"Run Light Mode Setup|" + data + L"|R||TRUE"}), kExitNormal);
  // The failure is reported as -1, and neither the data file nor a working copy beside it may show
  // any trace of the attempt.
  EXPECT_EQ(GetVariable(L"R"), L"-1");
  EXPECT_EQ(ReadFileBytes(data), "user data");
  EXPECT_FALSE(IsExistingFile(data + L".nox"));
  EXPECT_FALSE(IsExistingFile(data + L".to"));
}

} // namespace
