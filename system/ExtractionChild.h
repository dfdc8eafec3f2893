#pragma once
// The extraction child: a copy of the engine started with "OutOfProcessExtract"
// that runs one in-process extraction for its parent (system/ExtractRoutes.h).
#include <string>

// The process exit code (kChildDone, kChildRequestMissing, kChildArchiveMissing).
int RunExtractionChild(const std::wstring& requestFile);
