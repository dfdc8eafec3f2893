// Linked into the engine only: binds the archive library's imports when the
// process loads, so the engine does not start without vek.lib beside it.
#include "archive/VekLibApi.h"
#include "system/ArchiveLibrary.h"

extern "C" {
// C linkage keeps parameter types out of the symbol names, so a prototype that differs from the
// library's only in a type can still link and then misread its arguments.
int32_t VEKAPI CreateArchive(const wchar_t*, uint32_t, const TSZW_TARGETFILES*, const TSZW_TARGETFILES*, uint32_t,
                             const wchar_t*, const wchar_t*, TArchiveProgressProc, TArchiveErrorProc, uint32_t);
int32_t VEKAPI ExtractArchive(const wchar_t*, uint32_t, const wchar_t*, const TSZW_TARGETFILES*, uint32_t,
                              const wchar_t*, TArchivePasswordProc, TArchiveProgressProc, TArchiveErrorProc,
                              TArchiveOverwriteProc);
int32_t VEKAPI TestArchive(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t, const wchar_t*,
                           TArchivePasswordProc, TArchiveProgressProc);
int32_t VEKAPI DeleteFromArchive(const wchar_t*, uint32_t, const TSZW_TARGETFILES*, uint32_t, uint32_t, uint32_t,
                                 const wchar_t*, uint32_t, TArchiveProgressProc, TArchiveErrorProc);
void* VEKAPI OpenListArchive(const wchar_t*, uint32_t, TArchivePasswordProc, uint32_t, uint32_t, uint32_t,
                             const wchar_t*, TArchiveListEntry**, uint32_t*);
void VEKAPI CloseListArchive(void*);
uint32_t VEKAPI GetLastArchiveError();
int32_t VEKAPI AddLockMemoryPrivilege();
int32_t VEKAPI DeleteLockMemoryPrivilege();
int32_t VEKAPI CheckLockMemoryPrivilege();
}

namespace {
// Must stay above g_binder: objects in one source file are initialised in order of definition, and
// the binder hands out this table's address.
const TArchiveExports kBoundExports = [] {
  // Not zeroed here, so a member added to TArchiveExports needs its own assignment below.
  TArchiveExports e;
  // The compiler checks each declaration above against the member's pointer type here.
  e.CreateArchive = CreateArchive;
  e.ExtractArchive = ExtractArchive;
  e.TestArchive = TestArchive;
  e.DeleteFromArchive = DeleteFromArchive;
  e.OpenListArchive = OpenListArchive;
  e.CloseListArchive = CloseListArchive;
  e.GetLastArchiveError = GetLastArchiveError;
  e.AddLockMemoryPrivilege = AddLockMemoryPrivilege;
  e.DeleteLockMemoryPrivilege = DeleteLockMemoryPrivilege;
  e.CheckLockMemoryPrivilege = CheckLockMemoryPrivilege;
  return e;
}();

struct TBinder {
  // Runs during static initialisation, before WinMain. Initialisers in other source files have no
  // fixed order relative to it and cannot count on the table being set.
  TBinder() { SetProcessArchiveExports(&kBoundExports); }
} g_binder;
} // namespace
