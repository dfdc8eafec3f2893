/*
 * Reads, writes, lists and deletes registry keys and values, here or on a remote machine, and
 * chooses between the 32-bit and 64-bit views. The general calls resolve the root through
 * TRegRoot, open the key with RegistryViewFlag() and report a failed Windows call in CODE where
 * they have one; the typed readers and writers are thin layers over ReadRegistryValue and
 * WriteRegistryValue. The view is shared by the run: SetBitnessMode stores the mode,
 * SelectRegistryView then derives the view, and a TScoped64BitRegistryView overrides it on its own
 * thread. The file system redirection pair follows the same mode.
 */
#include "foundation/Registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/Bitness.h"
#include "foundation/Handles.h"
#include "foundation/Seam.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VersionSource.h"

namespace {

constexpr uint32_t kLastWindows10Build = 21999; // Windows 11 starts at 22000
// Starting size only; EnumRegistryNames doubles it when a name does not fit.
constexpr DWORD kNameBufferChars = 1024;
// The longest legal value name (16,383 characters) and its NUL; key names are shorter.
constexpr DWORD kMaxNameChars = 16384;
constexpr LSTATUS kDeleteKeyExUnsupported = 1745; // RPC_S_PROCNUM_OUT_OF_RANGE from old remote registries

// Per thread, as Windows keeps a thread's redirection: not the run's.
// The view a TScoped64BitRegistryView forces on its own thread.
thread_local bool threadViewForced = false;
// Means something only while threadViewForced is set, since 0 is a valid forced view.
thread_local REGSAM threadView = 0;
// The saved value belongs to the thread that switched redirection off: a
// revert must hand back that thread's own value.
thread_local void* savedRedirection = nullptr;

// Takes ModeLock through GetBitnessMode, so it must not be called with that lock held.
bool ModeIsWin32() { return GetBitnessMode() == kBitnessWin32; }

// The local predefined root, or the same root of a remote machine.
class TRegRoot {
public:
  // A failed connection is kept in status_ and not thrown. Callers must test Ok() before Get(),
  // which falls back to the local root when there is no remote handle: without the test a remote
  // request would act on this machine.
  TRegRoot(HKEY root, const std::wstring& machine) : root_(root) {
    if (!machine.empty()) status_ = RegConnectRegistryW(machine.c_str(), root, remote_.Out());
  }
  bool Ok() const { return status_ == ERROR_SUCCESS; }
  LSTATUS Status() const { return status_; }
  HKEY Get() const { return remote_.Get() ? remote_.Get() : root_; }

private:
  // Borrowed from the caller and not closed here; only the connected handle in remote_ is owned.
  HKEY root_;
  TUniqueKey remote_;
  LSTATUS status_ = ERROR_SUCCESS;
};

// Lets a caller store the status and return false in one statement.
bool Fail(DWORD& code, LSTATUS status) {
  code = static_cast<DWORD>(status);
  return false;
}

bool WriteValueAt(HKEY base, const std::wstring& key, const std::wstring& valueName, REGSAM access, DWORD& code,
                  DWORD size, const void* data, DWORD type) {
  TUniqueKey k;
  LSTATUS status =
      RegCreateKeyExW(base, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, k.Out(), nullptr);
  if (status != ERROR_SUCCESS) return Fail(code, status);
  status = RegSetValueExW(k.Get(), valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  if (status != ERROR_SUCCESS) return Fail(code, status);
  return true;
}

bool DeleteValueAt(HKEY base, const std::wstring& key, const std::wstring& valueName, REGSAM access,
                   DWORD& code) {
  TUniqueKey k;
  // Opens without creating, so a missing key ends as an error in CODE and leaves nothing behind.
  LSTATUS status = RegOpenKeyExW(base, key.c_str(), 0, access, k.Out());
  if (status != ERROR_SUCCESS) return Fail(code, status);
  status = RegDeleteValueW(k.Get(), valueName.c_str());
  if (status != ERROR_SUCCESS) return Fail(code, status);
  return true;
}

bool WriteTyped(HKEY root, const std::wstring& key, const std::wstring& valueName, const std::wstring& machine,
                DWORD& code, const std::wstring& text, DWORD type, size_t terminators) {
  // Windows expects the stored size to include the terminators. "ab" with one becomes 3 characters
  // and 6 bytes; with two, as a multi-string needs, it becomes 8 bytes.
  std::wstring data = text;
  data.append(terminators, L'\0');
  return WriteRegistryValue(root, key, valueName, machine, code, static_cast<DWORD>(data.size() * sizeof(wchar_t)),
                            data.data(), type);
}

std::wstring BytesToChars(const TByteArray& buffer, DWORD size) {
  // SIZE is in bytes and is capped at what the buffer holds; an odd last byte is dropped, so 7
  // bytes give 3 characters.
  size_t count = std::min<size_t>(size, buffer.size()) / sizeof(wchar_t);
  std::wstring text(count, L'\0');
  if (count) memcpy(text.data(), buffer.data(), count * sizeof(wchar_t));
  return text;
}

// A REG_SZ is the text up to its first NUL; values written without a
// terminator keep their last character.
std::wstring SingleStringFromData(const TByteArray& buffer, DWORD size) {
  std::wstring text = BytesToChars(buffer, size);
  size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return text;
}

// Items separated by NULs, the whole text ended by exactly one NUL.
std::wstring MultiStringFromData(const TByteArray& buffer, DWORD size) {
  std::wstring text = BytesToChars(buffer, size);
  while (text.size() >= 2 && text[text.size() - 1] == L'\0' && text[text.size() - 2] == L'\0') text.pop_back();
  // An unterminated list gets its NUL here, while an empty one stays empty. With \0 for a NUL,
  // "a\0b\0\0" comes out of the loop above as "a\0b\0".
  if (!text.empty() && text.back() != L'\0') text.push_back(L'\0');
  return text;
}

// An empty machine name selects the local registry.
bool ReadLocal(HKEY root, const std::wstring& key, const std::wstring& valueName, DWORD& code, DWORD type,
               DWORD& size, TByteArray& buffer) {
  return ReadRegistryValue(root, key, valueName, L"", code, size, buffer, type);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The probe that asks the real registry. Unlike the functions below it takes ACCESS from its
// caller as given, adding no view of its own, and reports failure just as false. The caller's
// output is set only after every check has passed.
class TRealRegistryProbe final : public IRegistryProbe {
public:
  bool ReadText(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM access,
                std::wstring& text) override {
    TUniqueKey k;
    if (RegOpenKeyExW(root, key.c_str(), 0, access, k.Out()) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // The two spare bytes keep the buffer from being empty for a value without data. The second
    // query is still told the measured size, so a value that grew in between fails.
    TByteArray data(size + sizeof(wchar_t));
    if (RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
      return false;
    text = SingleStringFromData(data, size);
    return true;
  }
  bool ReadNumber(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM access,
                  DWORD& number) override {
    TUniqueKey k;
    if (RegOpenKeyExW(root, key.c_str(), 0, access, k.Out()) != ERROR_SUCCESS) return false;
    // The size offered is that of one DWORD, so a longer value fails in the query; the type test
    // then refuses short values of other types.
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      return false;
    // Copied over only now, so a failed read leaves NUMBER alone.
    number = value;
    return true;
  }
};

TRealRegistryProbe realProbe;

} // namespace

// Returns a copy made under the lock, so another thread's SetBitnessMode cannot change the text
// while the caller reads it.
std::wstring GetBitnessMode() {
  TRegistryRunState& run = RegistryRunState();
  std::lock_guard<std::mutex> hold(run.ModeLock);
  return run.Mode;
}

// Stores the mode only. The registry view keeps its old value until SelectRegistryView is called.
void SetBitnessMode(const std::wstring& mode) {
  TRegistryRunState& run = RegistryRunState();
  std::lock_guard<std::mutex> hold(run.ModeLock);
  run.Mode = mode;
}

// A forced view wins even when it is 0, which is why a separate flag is tested and not the value.
REGSAM RegistryViewFlag() { return threadViewForced ? threadView : RegistryRunState().View.load(); }

// With NOARM false a native ARM64 machine counts as well, so true does not prove that this is a
// 32-bit process.
bool IsWow64(bool noArm) {
  if (Bitness().IsWow64Process()) return true;
  return !noArm && IsArm64Machine(false);
}

bool IsArm64Machine(bool requireWindows11) {
  if (!Bitness().IsArm64Native()) return false;
  return !requireWindows11 || OsBuildAbove(kLastWindows10Build);
}

// Uses the mode as it stands at the call, so set the mode first. Win32 mode takes the 32-bit view
// and every other mode the 64-bit one; where IsWow64 is false, 0 leaves the choice to Windows.
void SelectRegistryView() {
  std::atomic<REGSAM>& view = RegistryRunState().View;
  if (IsWow64(false))
    view = ModeIsWin32() ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  else
    view = 0;
}

// Ignores the mode, unlike SelectRegistryView.
void ResetRegistryView() { RegistryRunState().View = IsWow64(false) ? KEY_WOW64_32KEY : 0; }

void DisableFsRedirection(bool worker) {
  if (!IsWow64(false) || ModeIsWin32()) return;
  IBitness& bitness = Bitness();
  if (!bitness.HasFsRedirectionApi()) return;
  std::atomic<bool>& guiRedirectionOff = RegistryRunState().GuiRedirectionOff;
  // A second call for the GUI does nothing: repeating the switch would overwrite savedRedirection,
  // and the state from before the first call would be lost. Workers have no such guard and must
  // pair each call with one revert on the same thread.
  if (!worker && guiRedirectionOff) return;
  if (!bitness.DisableFsRedirection(&savedRedirection)) return;
  // Set only after the switch succeeded, so a failed attempt can be repeated and needs no revert.
  if (!worker) guiRedirectionOff = true;
}

// Must run on the thread that switched redirection off, as savedRedirection is that thread's own.
// The mode has to stay the same between the two calls too, because Win32 mode returns at once.
void RevertFsRedirection(bool worker) {
  if (!IsWow64(false) || ModeIsWin32()) return;
  IBitness& bitness = Bitness();
  if (!bitness.HasFsRedirectionApi()) return;
  std::atomic<bool>& guiRedirectionOff = RegistryRunState().GuiRedirectionOff;
  if (!worker && !guiRedirectionOff) return;
  // If the revert fails the flag stays set, so the GUI can try again.
  if (bitness.RevertFsRedirection(savedRedirection) && !worker) guiRedirectionOff = false;
}

// Speaks for the GUI only; calls made with WORKER true do not touch this flag.
bool GuiFsRedirectionDisabled() { return RegistryRunState().GuiRedirectionOff; }

// Both old values are saved, so scopes can nest: an inner one hands back the outer one's view. The
// object must end on the thread that made it, since the values are per thread.
TScoped64BitRegistryView::TScoped64BitRegistryView() : savedForced_(threadViewForced), savedView_(threadView) {
  // Where IsWow64 is false there is no other view to ask for, so none is forced.
  threadView = IsWow64(false) ? KEY_WOW64_64KEY : 0;
  threadViewForced = true;
}

TScoped64BitRegistryView::~TScoped64BitRegistryView() {
  threadViewForced = savedForced_;
  threadView = savedView_;
}

// CODE is 0 on success. SIZE counts bytes, not characters, and the data is stored exactly as
// given.
bool WriteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& valueName,
                        const std::wstring& machine, DWORD& code, DWORD size, const void* data, DWORD type) {
  code = 0;
  TRegRoot base(root, machine);
  if (!base.Ok()) return Fail(code, base.Status());
  return WriteValueAt(base.Get(), key, valueName, RegistryViewFlag() | KEY_WRITE, code, size, data, type);
}

// The caller's VIEW is used alone, so neither the run's view nor a forced one has a say. Only the
// right to set values is requested, and the root is always the one passed in.
bool WriteRegistryValueInView(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM view,
                              DWORD& code, DWORD size, const void* data, DWORD type) {
  code = 0;
  return WriteValueAt(root, key, valueName, view | KEY_SET_VALUE, code, size, data, type);
}

bool WriteRegistryString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine, DWORD& code, const std::wstring& text) {
  return WriteTyped(root, key, valueName, machine, code, text, REG_SZ, 1);
}

// TEXT holds items separated by NULs. The two added NULs end the last item and the list: "a\0b" is
// stored as "a\0b\0\0", 5 characters or 10 bytes.
bool WriteRegistryMultiString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                              const std::wstring& machine, DWORD& code, const std::wstring& text) {
  return WriteTyped(root, key, valueName, machine, code, text, REG_MULTI_SZ, 2);
}

// Variables such as %PATH% are stored as written; nothing is expanded here.
bool WriteRegistryExpandString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                               const std::wstring& machine, DWORD& code, const std::wstring& text) {
  return WriteTyped(root, key, valueName, machine, code, text, REG_EXPAND_SZ, 1);
}

bool WriteRegistryDWord(HKEY root, const std::wstring& key, const std::wstring& valueName,
                        const std::wstring& machine, DWORD& code, DWORD number) {
  return WriteRegistryValue(root, key, valueName, machine, code, sizeof(number), &number, REG_DWORD);
}

bool WriteRegistryBinary(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine, DWORD& code, const TByteArray& bytes) {
  return WriteRegistryValue(root, key, valueName, machine, code, static_cast<DWORD>(bytes.size()), bytes.data(),
                            REG_BINARY);
}

// The outputs are cleared first, so after a failure SIZE is 0 and BUFFER is empty, not left over
// from an earlier read.
bool ReadRegistryValue(HKEY root, const std::wstring& key, const std::wstring& valueName,
                       const std::wstring& machine, DWORD& code, DWORD& size, TByteArray& buffer,
                       DWORD expectedType) {
  code = 0;
  size = 0;
  buffer.clear();
  TRegRoot base(root, machine);
  if (!base.Ok()) return Fail(code, base.Status());
  TUniqueKey k;
  LSTATUS status = RegOpenKeyExW(base.Get(), key.c_str(), 0, RegistryViewFlag() | KEY_READ, k.Out());
  if (status != ERROR_SUCCESS) return Fail(code, status);
  DWORD type = 0, needed = 0;
  // Without a buffer this asks only for the type and the size in bytes.
  status = RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, nullptr, &needed);
  if (status != ERROR_SUCCESS) return Fail(code, status);
  // A value of another type returns false with CODE still 0, which sets it apart from a failed
  // Windows call.
  if (type != expectedType) return false;
  // The value may grow between the two calls: retry with the new size.
  TByteArray data;
  for (;;) {
    data.assign(needed, 0);
    // Goes in as the room available and comes back as the size used or needed. If the value grows
    // from 10 to 14 bytes in between, the query reports 14 and the next round allocates that.
    DWORD got = needed;
    status = RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, data.data(), &got);
    if (status == ERROR_MORE_DATA) {
      needed = got;
      continue;
    }
    if (status != ERROR_SUCCESS) return Fail(code, status);
    // Checked again, because the value may have been replaced by one of another type since the
    // first query.
    if (type != expectedType) return false;
    // The value may also have shrunk, so the unused tail is cut off.
    data.resize(got);
    size = got;
    break;
  }
  buffer = std::move(data);
  return true;
}

bool ReadRegistryValueByPath(HKEY root, const std::wstring& path, DWORD expectedType,
                             const std::wstring& machine, DWORD& code, DWORD& size, TByteArray& buffer) {
  code = 0;
  size = 0;
  buffer.clear();
  // SPLIT is the 1-based position of the last backslash. For "Software\App\Version" it is 13: the
  // first 12 characters are the key and the text from index 13 is "Version". A trailing backslash
  // leaves an empty name, the key's default value.
  int split = LastCharPos(L'\\', path);
  // Without a backslash there is no key part; false is returned with CODE 0.
  if (split == 0) return false;
  std::wstring host = machine;
  // The machine may be given with or without its leading backslashes; they are added when absent.
  if (!host.empty() && host.rfind(L"\\\\", 0) != 0) host = L"\\\\" + host;
  return ReadRegistryValue(root, path.substr(0, split - 1), path.substr(split), host, code, size, buffer,
                           expectedType);
}

// Accepts REG_SZ only: a REG_EXPAND_SZ value gives false with CODE 0. TEXT is changed on success
// alone.
bool ReadRegistryString(HKEY root, const std::wstring& key, const std::wstring& valueName, DWORD& code,
                        std::wstring& text) {
  DWORD size = 0;
  TByteArray data;
  if (!ReadLocal(root, key, valueName, code, REG_SZ, size, data)) return false;
  text = SingleStringFromData(data, size);
  return true;
}

// Returns the text with its variables unexpanded.
bool ReadRegistryExpandString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                              DWORD& code, std::wstring& text) {
  DWORD size = 0;
  TByteArray data;
  if (!ReadLocal(root, key, valueName, code, REG_EXPAND_SZ, size, data)) return false;
  text = SingleStringFromData(data, size);
  return true;
}

// The items come back separated by NULs, with a single NUL after the last.
bool ReadRegistryMultiString(HKEY root, const std::wstring& key, const std::wstring& valueName,
                             const std::wstring& machine, DWORD& code, std::wstring& text) {
  DWORD size = 0;
  TByteArray data;
  if (!ReadRegistryValue(root, key, valueName, machine, code, size, data, REG_MULTI_SZ)) return false;
  text = MultiStringFromData(data, size);
  return true;
}

// The error code is dropped here, so a caller cannot tell a missing value from a refused one.
bool ReadRegistryMultiStringByPath(HKEY root, const std::wstring& path, std::wstring& text,
                                   const std::wstring& machine) {
  DWORD code = 0, size = 0;
  TByteArray data;
  if (!ReadRegistryValueByPath(root, path, REG_MULTI_SZ, machine, code, size, data)) return false;
  text = MultiStringFromData(data, size);
  return true;
}

bool ReadRegistryDWord(HKEY root, const std::wstring& key, const std::wstring& valueName, DWORD& code,
                       DWORD& number) {
  DWORD size = 0;
  TByteArray data;
  if (!ReadLocal(root, key, valueName, code, REG_DWORD, size, data)) return false;
  // The type does not guarantee the length: a REG_DWORD can be stored with fewer than 4 bytes, and
  // copying from it would read past the data.
  if (size < sizeof(DWORD)) return false;
  memcpy(&number, data.data(), sizeof(DWORD));
  return true;
}

bool ReadRegistryBinaryAsHex(HKEY root, const std::wstring& path, std::wstring& text,
                             const std::wstring& machine) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  DWORD code = 0, size = 0;
  TByteArray data;
  if (!ReadRegistryValueByPath(root, path, REG_BINARY, machine, code, size, data)) return false;
  text.clear();
  // Two upper-case digits a byte, high half first: the bytes 1F and 0A give "1F0A".
  // HexStringToBytes turns them back.
  for (uint8_t b : data) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return true;
}

// False also covers an unreachable machine or a key that may not be read, so it does not prove
// that the key is absent.
bool RegistryKeyExists(HKEY root, const std::wstring& key, const std::wstring& machine) {
  TRegRoot base(root, machine);
  if (!base.Ok()) return false;
  TUniqueKey k;
  return RegOpenKeyExW(base.Get(), key.c_str(), 0, RegistryViewFlag() | KEY_READ, k.Out()) == ERROR_SUCCESS;
}

bool GetRegistryValueType(HKEY root, const std::wstring& key, const std::wstring& valueName,
                          const std::wstring& machine, DWORD& type) {
  TRegRoot base(root, machine);
  if (!base.Ok()) return false;
  TUniqueKey k;
  if (RegOpenKeyExW(base.Get(), key.c_str(), 0, RegistryViewFlag() | KEY_READ, k.Out()) != ERROR_SUCCESS)
    return false;
  DWORD found = 0;
  // Only the type is asked for, so the value's size does not matter; TYPE stays unchanged on
  // failure.
  if (RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &found, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  type = found;
  return true;
}

bool RegistryValueExists(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine) {
  DWORD type = 0;
  return GetRegistryValueType(root, key, valueName, machine, type);
}

bool RegistryDefaultValueExists(HKEY root, const std::wstring& key, const std::wstring& machine) {
  // An empty value name stands for the key's default value.
  return RegistryValueExists(root, key, L"", machine);
}

// A key or value that does not exist counts as a failure, with the reason in CODE.
bool DeleteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& valueName,
                         const std::wstring& machine, DWORD& code) {
  code = 0;
  TRegRoot base(root, machine);
  if (!base.Ok()) return Fail(code, base.Status());
  return DeleteValueAt(base.Get(), key, valueName, RegistryViewFlag() | KEY_WRITE, code);
}

// As with WriteRegistryValueInView, the caller's VIEW alone decides, and the root is used as
// passed.
bool DeleteRegistryValueInView(HKEY root, const std::wstring& key, const std::wstring& valueName, REGSAM view,
                               DWORD& code) {
  code = 0;
  return DeleteValueAt(root, key, valueName, view | KEY_SET_VALUE, code);
}

bool DeleteRegistryKey(HKEY root, const std::wstring& key, DWORD& code, const std::wstring& machine) {
  code = 0;
  using DeleteKeyExFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
  // Looked up at run time, so the engine still works where the function is absent; RegDeleteKeyW
  // then takes over, without a view.
  auto deleteKeyEx = SystemProc<DeleteKeyExFn>(L"advapi32.dll", "RegDeleteKeyExW");
  TRegRoot base(root, machine);
  if (!base.Ok()) return Fail(code, base.Status());
  LSTATUS status;
  if (deleteKeyEx) {
    // Windows refuses to delete a key that still has subkeys; its values go with it.
    status = deleteKeyEx(base.Get(), key.c_str(), RegistryViewFlag(), 0);
    if (status == kDeleteKeyExUnsupported) status = RegDeleteKeyW(base.Get(), key.c_str());
  } else {
    status = RegDeleteKeyW(base.Get(), key.c_str());
  }
  if (status != ERROR_SUCCESS) return Fail(code, status);
  return true;
}

// Removes KEY if it is empty and then climbs through its parents, stopping at the first that is in
// use or cannot be handled. Nothing is reported to the caller.
void DeleteEmptyRegistryKeys(HKEY root, const std::wstring& key, REGSAM view) {
  using DeleteKeyExFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
  auto deleteKeyEx = SystemProc<DeleteKeyExFn>(L"advapi32.dll", "RegDeleteKeyExW");
  std::wstring path = key;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  // Each round cuts the last part off. "Software\Vendor\App" is tried first, then
  // "Software\Vendor"; "Software" has no backslash left and ends the loop, so a key directly under
  // the root is never deleted.
  for (size_t slash; (slash = path.find_last_of(L'\\')) != std::wstring::npos; path.resize(slash)) {
    TUniqueKey k;
    LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, view | KEY_QUERY_VALUE, k.Out());
    // A key that is already gone is no obstacle: the step to its parent still runs.
    if (status == ERROR_FILE_NOT_FOUND) continue;
    DWORD subkeys = 0, values = 0;
    // One subkey or one value is enough to keep the key and, with it, all its parents.
    if (status != ERROR_SUCCESS ||
        RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys != 0 || values != 0)
      return;
    // A deleted key lingers until its last handle is closed, so this one is closed before the
    // deletion and before the parent is examined.
    k.Reset();
    status = deleteKeyEx ? deleteKeyEx(root, path.c_str(), view, 0) : RegDeleteKeyW(root, path.c_str());
    if (status != ERROR_SUCCESS) return;
  }
}

// Joins the names with line breaks, with none after the last. A key without entries returns true
// and an empty text; false means that the key could not be opened.
bool EnumRegistryNames(HKEY root, const std::wstring& key, std::wstring& text, const std::wstring& machine,
                       bool keys) {
  text.clear();
  TRegRoot base(root, machine);
  if (!base.Ok()) return false;
  TUniqueKey k;
  if (RegOpenKeyExW(base.Get(), key.c_str(), 0, RegistryViewFlag() | KEY_READ, k.Out()) != ERROR_SUCCESS)
    return false;
  std::wstring name(kNameBufferChars, L'\0');
  for (DWORD index = 0;;) {
    // The call overwrites the length with that of the name it found, so the full room must be
    // stated again each round.
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status = keys ? RegEnumKeyExW(k.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
                          : RegEnumValueW(k.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA && name.size() < kMaxNameChars) {
      // The room grows from 1024 through 2048, 4096 and 8192 to 16384 characters and stays at that
      // size for the remaining entries.
      name.resize(std::min<size_t>(name.size() * 2, kMaxNameChars));
      continue; // the same entry again
    }
    // Normally this is the end of the list; any other error ends it as well, and the names
    // gathered so far are kept.
    if (status != ERROR_SUCCESS) break;
    if (text.empty())
      text.assign(name.data(), length);
    else
      text.append(L"\r\n").append(name.data(), length);
    ++index;
  }
  return true;
}

bool ListRegistrySubkeyNames(HKEY root, const std::wstring& key, std::wstring& text,
                             const std::wstring& machine) {
  return EnumRegistryNames(root, key, text, machine, true);
}

bool ListRegistryValueNames(HKEY root, const std::wstring& key, std::wstring& text,
                            const std::wstring& machine) {
  return EnumRegistryNames(root, key, text, machine, false);
}

void HexStringToBytes(const std::wstring& text, TByteArray& bytes) {
  // An odd trailing digit has no byte to go to and is dropped.
  bytes.assign(text.size() / 2, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    // A character that is no hex digit stops the conversion but not the sizing: "1FZZ03" gives the
    // three bytes 1F, 00 and 00.
    if (high < 0 || low < 0) break;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
}

// Positions count from 1 so that 0 can mean "not found". For a backslash in "a\b" the result is 2,
// which is also the index of the text after it.
int LastCharPos(wchar_t ch, const std::wstring& text) {
  size_t at = text.rfind(ch);
  return at == std::wstring::npos ? 0 : static_cast<int>(at) + 1;
}

// The seam begins with realProbe. BindRegistryProbe passes it a replacement, and RegistryProbe
// hands out what the seam holds, so callers should ask again and not keep the reference.
TRegistryProbeSeam::TRegistryProbeSeam() : TSeam(realProbe) {}
IRegistryProbe& RegistryProbe() { return RegistryProbeSeam().Get(); }
IRegistryProbe* BindRegistryProbe(IRegistryProbe* replacement) { return RegistryProbeSeam().Bind(replacement); }
