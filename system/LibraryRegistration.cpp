/*
 * Registers or unregisters one COM file in a way picked by its extension: a type library goes
 * through OLE Automation, a program is started with a switch, and a file of another kind is loaded
 * and its own entry point called. RegisterLibrary builds a scope object first, so the chosen
 * helper runs in the file's folder with OLE entered, and both are undone on return. Failures and
 * standard exceptions come back as false.
 */
#include "system/LibraryRegistration.h"

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"

namespace {

using TRegistrationEntry = HRESULT(STDAPICALLTYPE*)();

// Keeps the trailing separator: "C:\a\b.dll" gives "C:\a\", "C:b.dll" gives "C:", and a bare name
// gives an empty string, which leaves the current directory alone.
std::wstring FolderOfFile(const std::wstring& file) {
  size_t slash = file.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1);
}

// Changes to the file's folder for the registration (a DLL may load its
// neighbours from there) and back afterwards; OLE is held meanwhile.
class TRegistrationScope {
public:
  explicit TRegistrationScope(const std::wstring& file) {
    oleEntered_ = SUCCEEDED(OleInitialize(nullptr));
    // The first call returns the size with the terminating null, the second the length without it:
    // for C:\Temp 8, then 7. The current directory belongs to the process, so other threads see
    // the change too.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    saved_.resize(n);
    saved_.resize(GetCurrentDirectoryW(n, saved_.data()));
    const std::wstring folder = FolderOfFile(file);
    if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
  }
  ~TRegistrationScope() {
    if (!saved_.empty()) SetCurrentDirectoryW(saved_.c_str());
    // Balances only a successful OleInitialize, S_FALSE included; on a thread already in the
    // multithreaded apartment it fails, and the registration goes on regardless.
    if (oleEntered_) OleUninitialize();
  }
  TRegistrationScope(const TRegistrationScope&) = delete;
  TRegistrationScope& operator=(const TRegistrationScope&) = delete;

private:
  std::wstring saved_;
  bool oleEntered_ = false;
};

bool RegisterTypeLibrary(const std::wstring& file, bool reg) {
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  TComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLib(file.c_str(), library.Out());
  if (FAILED(hr)) return false;
  if (reg) {
    BSTR helpFile = nullptr;
    // Member -1 asks for the library's own documentation; without a help file the registration
    // gets a null help folder.
    library->GetDocumentation(-1, nullptr, nullptr, nullptr, &helpFile);
    std::wstring helpFolder = helpFile ? FolderOfFile(helpFile) : std::wstring();
    SysFreeString(helpFile);
    return SUCCEEDED(RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(file.c_str()),
                                     helpFolder.empty() ? nullptr : helpFolder.data()));
  }
  TLIBATTR* attributes = nullptr;
  if (FAILED(library->GetLibAttr(&attributes))) return false;
  // Unregistering goes by the identity read from the file, so the file must still exist. The
  // attributes may be released only after this call has used them.
  hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                         attributes->syskind);
  library->ReleaseTLibAttr(attributes);
  return SUCCEEDED(hr);
}

bool RunServerRegistration(const std::wstring& file, bool reg) {
  // The quotes keep a path with spaces one argument, and CreateProcessW needs a writable buffer.
  // Nobody waits for the program, so its exit code is not seen.
  std::wstring commandLine = L"\"" + file + L"\"" + (reg ? L" /regserver" : L" /unregserver");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool RegisterSelfRegisteringDll(const std::wstring& file, bool reg) {
  // With this flag the DLL's dependencies are looked for in its own folder, which needs a full
  // path. The module must stay loaded until the entry point has returned.
  TUniqueModule module(LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) return false;
  auto entry = reinterpret_cast<TRegistrationEntry>(reinterpret_cast<void*>(
      GetProcAddress(module.Get(), reg ? "DllRegisterServer" : "DllUnregisterServer")));
  // One call: a server that counts its registrations must see one.
  return entry && entry() == S_OK;
}

} // namespace

bool RegisterLibrary(const std::wstring& file, bool reg) {
  TRegistrationScope scope(file);
  try {
    const std::wstring extension = UpperCase(ExtractExtNoDot(file));
    if (extension == L"TLB") return RegisterTypeLibrary(file, reg);
    if (extension == L"EXE") return RunServerRegistration(file, reg);
    return RegisterSelfRegisteringDll(file, reg);
  } catch (const std::exception&) {
    return false;
  }
}
