// The start-up's own boxes are boxes of the user dialogs: a test answers them.
#include "bootstrap/Startup.h"

#include <gtest/gtest.h>

#include "bootstrap/BootstrapRun.h"
#include "fakes/FreshRun.h"
#include "fakes/TestProcess.h"
#include "fakes/UserDialogFakes.h"
#include "foundation/EngineMessages.h"
#include "foundation/RunContext.h"

namespace {

constexpr const wchar_t* kRuntimeErrorText = L"Runtime error in install: ";

// A temporary folder that is a file: no support folder can be made, and the
// start-up ends with 11 after saying so, unless silent.
TEST(StartupMessages, ARuntimeErrorIsABoxOfTheUserDialogs) {
  struct Case {
    const char* name;
    const wchar_t* commandLine;
    size_t boxes;
  } cases[] = {
      {"shown", L"\"setup.exe\"", 1},
      {"silent", L"\"setup.exe\" /s", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchFolder scratch;
    const std::wstring notAFolder = scratch / L"temp";
    ASSERT_TRUE(WriteTextFile(notAFolder, "a file"));
    TScopedTmp inTemp(notAFolder);
    TFreshRun<TBootstrapRun, BindBootstrapRun> fresh;
    TRecordingMessageBoxes boxes;
    TUserDialogsBinding bind(&boxes);
    EXPECT_EQ(RunEngine(c.commandLine), kExitRuntimeError);
    ASSERT_EQ(boxes.texts.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes.texts[0].rfind(kRuntimeErrorText, 0), 0u) << boxes.texts[0].c_str();
      EXPECT_NE(boxes.texts[0].find(notAFolder), std::wstring::npos) << "names the folder";
      EXPECT_EQ(boxes.captions[0], GetWizardCaption());
      EXPECT_EQ(boxes.types[0], static_cast<UINT>(MB_OK | MB_ICONERROR));
    }
  }
}

} // namespace
