#pragma once
// Registry helpers (local or remote machine) and the engine's bitness mode:
// which registry view every access uses and whether WOW64 file-system
// redirection is switched off around file work.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Seam.h"

using TByteArray = std::vector<uint8_t>;

// Missing from MinGW's headers.
#ifndef KEY_WOW64_64KEY
#define KEY_WOW64_64KEY 0x0100
#endif
#ifndef KEY_WOW64_32KEY
#define KEY_WOW64_32KEY 0x0200
#endif

// Bitness mode: "Win32" makes the engine act as a 32-bit program; any other
// text ("x64", "ia64") makes it act natively on 64-bit Windows. Compared
// case-sensitively.
inline constexpr const wchar_t* kBitnessWin32 = L"Win32";
std::wstring GetBitnessMode();
void SetBitnessMode(const std::wstring& mode);

// The run's bitness mode and the view it selects: the foundation's part of
// the run (foundation/FoundationRun.h). Workers read them while the GUI
// thread may set them.
struct TRegistryRunState {
  std::mutex ModeLock;
  std::wstring Mode = kBitnessWin32;
  std::atomic<REGSAM> View{0};
  // The GUI thread has file-system redirection switched off.
  std::atomic<bool> GuiRedirectionOff{false};
};
TRegistryRunState& RegistryRunState();

// The registry-view flag every open, create and delete ORs into its access
// mask: 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY.
REGSAM RegistryViewFlag();

// Platform tests (through the bitness seam).
bool IsWow64(bool noArm);
bool IsArm64Machine(bool requireWindows11);

void SelectRegistryView();
void ResetRegistryView();
// worker false: the GUI thread's form (switches off once, nested calls are
// no-ops); true: a worker thread's own bracket.
void DisableFsRedirection(bool worker);
void RevertFsRedirection(bool worker);
// The GUI thread currently has redirection switched off.
bool GuiFsRedirectionDisabled();

// The calling thread reads the 64-bit registry whatever the mode, for the
// scope's life; other threads keep their view, and this one gets back the
// view it had (nested scopes too). The bitness mode is left alone.
class TScoped64BitRegistryView {
public:
  TScoped64BitRegistryView();
  ~TScoped64BitRegistryView();
  TScoped64BitRegistryView(const TScoped64BitRegistryView&) = delete;
  TScoped64BitRegistryView& operator=(const TScoped64BitRegistryView&) = delete;

private:
  bool savedForced_;
  REGSAM savedView_;
};

// Typed reads and writes. An empty machine name means the local registry.
// Each `code` is set to 0 first and to the Windows error of the failing call;
// a type mismatch fails with code 0.
bool WriteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& valueName,
                        const std::wstring& machine, DWORD& code, DWORD size, const void* data, DWORD type);
bool WriteRegistryString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine, DWORD& code, const std::wstring& text);
// Items already separated by NUL characters.
bool WriteRegistryMultiString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                              const std::wstring& machine, DWORD& code, const std::wstring& text);
bool WriteRegistryExpandString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                               const std::wstring& machine, DWORD& code, const std::wstring& text);
bool WriteRegistryDWord(HKEY root, const std::wstring& key, const std::wstring& valueName,
                        const std::wstring& machine, DWORD& code, DWORD number);
bool WriteRegistryBinary(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine, DWORD& code, const TByteArray& bytes);

// The local registry in an explicit view (0: the process's own), for the
// engine's start-up marks and resume values, which do not follow the bitness
// mode. Asks only for the right to set values.
bool WriteRegistryValueInView(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM view,
                              DWORD& code, DWORD size, const void* data, DWORD type);
// Opens the key only when it exists: a missing key holds nothing to delete
// and is not created (code ERROR_FILE_NOT_FOUND).
bool DeleteRegistryValueInView(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM view,
                               DWORD& code);

bool ReadRegistryValue(HKEY root, const std::wstring& key, const std::wstring& valueName,
                       const std::wstring& machine, DWORD& code, DWORD& size, TByteArray& buffer,
                       DWORD expectedType);
// path = key path, a backslash, value name (split at the last backslash).
bool ReadRegistryValueByPath(HKEY root, const std::wstring& path, DWORD expectedType,
                             const std::wstring& machine, DWORD& code, DWORD& size, TByteArray& buffer);
bool ReadRegistryString(HKEY root, const std::wstring& key, const std::wstring& valueName, DWORD& code,
                        std::wstring& text);
bool ReadRegistryExpandString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                              DWORD& code, std::wstring& text);
// Items separated by NUL characters; one NUL ends the text.
bool ReadRegistryMultiString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                             const std::wstring& machine, DWORD& code, std::wstring& text);
bool ReadRegistryMultiStringByPath(HKEY root, const std::wstring& path, std::wstring& text,
                                   const std::wstring& machine);
bool ReadRegistryDWord(HKEY root, const std::wstring& key, const std::wstring& valueName, DWORD& code,
                       DWORD& number);
bool ReadRegistryBinaryAsHex(HKEY root, const std::wstring& path, std::wstring& text,
                             const std::wstring& machine);

bool RegistryKeyExists(HKEY root, const std::wstring& key, const std::wstring& machine);
bool RegistryValueExists(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine);
bool RegistryDefaultValueExists(HKEY root, const std::wstring& key, const std::wstring& machine);
bool GetRegistryValueType(HKEY root, const std::wstring& key, const std::wstring& valueName,
                          const std::wstring& machine, DWORD& type);
bool DeleteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine, DWORD& code);
// Does not delete a key that still has subkeys.
bool DeleteRegistryKey(HKEY root, const std::wstring& key, DWORD& code, const std::wstring& machine);
// Deletes KEY of the local registry in VIEW when it holds neither values nor
// subkeys (a missing one counts as gone), then each parent this leaves empty,
// up to the first one that is not; the first level of the path always stays.
void DeleteEmptyRegistryKeys(HKEY root, const std::wstring& key, REGSAM view);
// Names joined by CR LF; names of any legal length.
bool EnumRegistryNames(HKEY root, const std::wstring& key, std::wstring& text, const std::wstring& machine,
                       bool keys);
bool ListRegistrySubkeyNames(HKEY root, const std::wstring& key, std::wstring& text,
                             const std::wstring& machine);
bool ListRegistryValueNames(HKEY root, const std::wstring& key, std::wstring& text,
                            const std::wstring& machine);

void HexStringToBytes(const std::wstring& text, TByteArray& bytes);
// 1-based position of the last occurrence, 0 when none.
int LastCharPos(wchar_t ch, const std::wstring& text);

// Fixed read-only probes of machine settings (owner, program-files folder,
// shell folders, theme) go through this seam, so tests can answer per view
// without touching the machine's own keys.
class IRegistryProbe {
public:
  virtual ~IRegistryProbe() = default;
  // REG_SZ or REG_EXPAND_SZ, not expanded.
  virtual bool ReadText(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM access,
                        std::wstring& text) = 0;
  virtual bool ReadNumber(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM access,
                          DWORD& number) = 0;
};
// The run's binding (foundation/FoundationRun.h); made bound to the real probe.
struct TRegistryProbeSeam : TSeam<IRegistryProbe> {
  TRegistryProbeSeam();
};
TRegistryProbeSeam& RegistryProbeSeam();
IRegistryProbe& RegistryProbe();
IRegistryProbe* BindRegistryProbe(IRegistryProbe* replacement);
