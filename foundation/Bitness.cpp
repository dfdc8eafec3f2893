/*
 * Answers what the process can learn about WOW64, ARM64 and file system redirection. Kernel
 * functions are looked up by name at run time, so a missing one gives false or an empty string.
 * Callers go through Bitness(), which reaches whichever implementation the seam holds.
 */
#include "foundation/Bitness.h"

#include <windows.h>

#include <optional>
#include <string>

#include "foundation/Seam.h"
#include "foundation/SystemLibrary.h"
#include "foundation/TestHooks.h"

namespace {

class TRealBitness final : public IBitness {
public:
  bool IsWow64Process() override {
    // A set test hook decides alone: "1" means yes, any other text no.
    if (std::optional<std::wstring> answer = TestHookValue(kTestHookWow64)) return *answer == L"1";
    using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto fn = KernelProc<Fn>("IsWow64Process");
    BOOL wow = FALSE;
    return fn && fn(GetCurrentProcess(), &wow) && wow;
  }
  bool IsArm64Native() override {
    using Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    auto fn = KernelProc<Fn>("IsWow64Process2");
    USHORT process = 0, native = 0;
    // The native machine is the host's, so an emulated x86 process on ARM64 still gets true.
    return fn && fn(GetCurrentProcess(), &process, &native) && native == IMAGE_FILE_MACHINE_ARM64;
  }
  bool HasFsRedirectionApi() override {
    // Both are required: redirection switched off without a way back would stay off for the
    // thread.
    return KernelProc<void*>("Wow64DisableWow64FsRedirection") &&
           KernelProc<void*>("Wow64RevertWow64FsRedirection");
  }
  bool DisableFsRedirection(void** oldValue) override {
    using Fn = BOOL(WINAPI*)(PVOID*);
    auto fn = KernelProc<Fn>("Wow64DisableWow64FsRedirection");
    return fn && fn(oldValue);
  }
  bool RevertFsRedirection(void* oldValue) override {
    using Fn = BOOL(WINAPI*)(PVOID);
    auto fn = KernelProc<Fn>("Wow64RevertWow64FsRedirection");
    return fn && fn(oldValue);
  }
  std::wstring SystemWow64Folder() override {
    using Fn = UINT(WINAPI*)(LPWSTR, UINT);
    auto fn = KernelProc<Fn>("GetSystemWow64DirectoryW");
    if (!fn) return {};
    wchar_t buffer[MAX_PATH + 1] = {};
    UINT n = fn(buffer, MAX_PATH + 1);
    // A too small buffer returns the size needed, so above 260 nothing usable was written.
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(buffer, n);
  }
};

TRealBitness realBitness;

} // namespace

TBitnessSeam::TBitnessSeam() : TSeam(realBitness) {}
IBitness& Bitness() { return BitnessSeam().Get(); }
IBitness* BindBitness(IBitness* replacement) { return BitnessSeam().Bind(replacement); }
