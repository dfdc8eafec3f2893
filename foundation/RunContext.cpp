#include "foundation/RunContext.h"

#include "foundation/ExitCodes.h"

std::wstring TemporaryCopyName;
std::wstring ExeDir;
std::wstring SetupName;
std::wstring TempDir;
std::wstring SupportDir;
std::wstring ResourceArchive;
std::wstring DataDir;
std::wstring CommandLineTailText;
std::wstring GpoPath;
std::wstring SelfExtractorPath;
std::wstring SourceFolderOverride;
bool UpdateSwitch = false;
bool CloakFlag = false;
// LocalizationPrecedence lives with the engine messages (foundation/EngineMessages.cpp).
std::atomic<int> EngineExitCode{kExitNormal};
std::atomic<bool> SingleInstanceFound{false};
