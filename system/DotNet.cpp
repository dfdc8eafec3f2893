/*
 * Looks up the framework folders in the registry, works on the global assembly cache through the
 * Fusion library found there, and prepares and runs the command-line tools that take a package's
 * assemblies out of that cache. The folder answers are kept in DotNetFolders under its lock, and
 * opening a cache depends on them, since the library comes from the newest framework folder. The
 * tail of the code is plain text work that splits strong names and builds the paths they may be
 * found under.
 */
#include "system/DotNet.h"

#include <fusion.h>

#include <mutex>
#include <optional>

#include "foundation/CarriedFiles.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "system/MsiDatabase.h"

namespace {

constexpr const wchar_t* kFrameworkKey = L"SOFTWARE\\Microsoft\\.NETFramework";
constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Microsoft\\.NETFramework\\Policy\\";

// InstallAssembly's refresh flags.
constexpr DWORD kRefresh = 1;
constexpr DWORD kForceRefresh = 2;

std::wstring ReadInstallRoot() {
  DWORD code = 0;
  std::wstring root;
  // An empty value is answered like an absent one, so callers get either an empty text or a path
  // with its backslash.
  if (!ReadRegistryString(HKEY_LOCAL_MACHINE, kFrameworkKey, L"InstallRoot", code, root) || root.empty()) return {};
  return AddTrailingBackslash(root);
}

bool PolicyPresent(const wchar_t* version) {
  return RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kPolicyKey) + version, L"");
}

std::wstring FindFrameworkFolder(TFramework which) {
  const int index = static_cast<int>(which);
  const std::wstring root = GetDotNetInstallRoot();
  // Newest first; kV40 never falls back to an older one.
  struct TStep {
    const wchar_t* Policy;
    const wchar_t* Folder;
    int Index;
  };
  constexpr TStep steps[] = {{L"v4.0", kFrameworkV40, 2}, {L"v2.0", kFrameworkV20, 1}, {L"v1.1", kFrameworkV11, 0}};
  for (const TStep& step : steps) {
    // A step is taken when its index was asked for, and each step is tried for kNewest. For
    // example kV20 (1) skips the v4.0 and v1.1 steps, while kNewest (3) equals no index and stops
    // at the first policy key present. The registry key alone decides; the folder itself is not
    // looked for on disk.
    if (index != step.Index && which != TFramework::kNewest) continue;
    if (PolicyPresent(step.Policy)) return root + step.Folder + L"\\";
  }
  return {};
}

// The reference only points at the characters of IDENTIFIER, so that string must live until the
// Fusion call has returned. Both callers pass their own parameter and use the reference at once.
FUSION_INSTALL_REFERENCE InstallReference(const std::wstring& identifier) {
  FUSION_INSTALL_REFERENCE reference{};
  reference.cbSize = sizeof(reference);
  reference.dwFlags = 0;
  reference.guidScheme = kFusionOpaqueStringScheme;
  reference.szIdentifier = identifier.c_str();
  reference.szNonCannonicalData = kFusionReferenceData;
  return reference;
}

class TAssemblyCacheInfo : public IGlobalAssemblyCache {
public:
  // Each step that fails leaves cache_ empty and raises nothing; the methods test cache_ and
  // answer false.
  TAssemblyCacheInfo() {
    const std::wstring folder = GetDotNetFrameworkFolder(TFramework::kNewest);
    if (folder.empty()) return;
    // A missing or broken library must not raise the system's error box.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The altered search path makes the loader look for the library's own dependencies in the
    // framework folder instead of the program's folder.
    library_.Reset(LoadLibraryExW((folder + L"Fusion.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    // The error mode belongs to the whole process, so it is put back right after the load.
    SetErrorMode(previous);
    if (!library_) return;
    using TCreate = HRESULT(WINAPI*)(::IAssemblyCache**, DWORD);
    auto create = reinterpret_cast<TCreate>(reinterpret_cast<void*>(GetProcAddress(library_.Get(), "CreateAssemblyCache")));
    // cache_ may be set only after a successful call, because the methods take a set pointer as a
    // usable cache.
    if (create && FAILED(create(cache_.Out(), 0))) cache_.Reset();
  }
  ~TAssemblyCacheInfo() override { cache_.Reset(); }

  bool InstallAssembly(const std::wstring& manifestPath, const std::wstring& identifier, bool forceRefresh) override {
    if (!cache_) return false;
    FUSION_INSTALL_REFERENCE reference = InstallReference(identifier);
    return SUCCEEDED(cache_->InstallAssembly(forceRefresh ? kForceRefresh : kRefresh, manifestPath.c_str(), &reference));
  }
  bool UninstallAssembly(const std::wstring& displayName, const std::wstring& identifier,
                         bool withoutReference) override {
    if (!cache_) return false;
    FUSION_INSTALL_REFERENCE reference = InstallReference(identifier);
    return SUCCEEDED(
        cache_->UninstallAssembly(0, displayName.c_str(), withoutReference ? nullptr : &reference, nullptr));
  }

private:
  // Declared first so that the cache is released before the library goes.
  TUniqueModule library_;
  TComPtr<::IAssemblyCache> cache_;
};

class TRealCacheProvider : public IAssemblyCacheProvider {
public:
  std::unique_ptr<IGlobalAssemblyCache> Open() override { return std::make_unique<TAssemblyCacheInfo>(); }
};
TRealCacheProvider realCacheProvider;

class TRealFrameworkTools : public IFrameworkTools {
public:
  long Run(const std::wstring& tool, const std::wstring& parameters, const std::wstring& folder) override {
    return RunProgram(tool, parameters, folder, false, true);
  }
};
TRealFrameworkTools realFrameworkTools;

// The assembly-cache tools the engine carries: resource name and file name.
struct TToolFile {
  const wchar_t* Resource;
  const wchar_t* File;
};
constexpr TToolFile kClr2Files[] = {{L"GACTOOL2", L"gactool2.exe"}, {L"GACTOOL2CONFIG", L"gactool2.exe.config"}};
constexpr TToolFile kClr4Files[] = {{L"GACTOOL4", L"gactool4.exe"},
                                    {L"GACTOOL4CONFIG", L"gactool4.exe.config"},
                                    {L"GACTOOL4RES", L"gacutlrc.dll"}};

// Writes the carried files into the support folder; the tool's path, or
// empty when this engine does not carry the tool.
template <size_t N>
std::wstring ExtractTool(const TToolFile (&files)[N]) {
  const std::wstring folder = AddTrailingBackslash(GetVariable(L"SUPPORTDIR"));
  // The first entry is the program itself and decides whether the tool is carried at all. Entries
  // after it are optional: one that is not carried is skipped.
  if (!HasCarriedFile(nullptr, files[0].Resource)) return {};
  for (const TToolFile& file : files) {
    if (!HasCarriedFile(nullptr, file.Resource)) continue;
    std::string bytes;
    DWORD error = 0;
    const std::wstring target = folder + file.File;
    if (!LoadCarriedFile(nullptr, file.Resource, bytes) || !ReplaceFileContents(target, bytes, error)) {
      // The error variable is handed only to the file write and stays 0 when the load fails. A
      // write error is made the thread's last error again before the raise, as later calls may
      // have changed it.
      if (error) SetLastError(error);
      RaiseLastSystemError(target);
    }
  }
  return folder + files[0].File;
}

} // namespace

std::wstring GetDotNetInstallRoot() {
  TDotNetFolders& folders = DotNetFolders();
  std::lock_guard<std::mutex> hold(folders.Lock);
  // The optional tells "not read yet" from "read and absent": an empty root is kept too, and the
  // registry is not asked again. The read happens under the lock, so two threads cannot both do
  // it.
  if (!folders.InstallRoot) folders.InstallRoot = ReadInstallRoot();
  return *folders.InstallRoot;
}

std::wstring GetDotNetFrameworkFolder(TFramework which) {
  const int index = static_cast<int>(which);
  TDotNetFolders& folders = DotNetFolders();
  {
    std::lock_guard<std::mutex> hold(folders.Lock);
    if (folders.ByIndex[index]) return *folders.ByIndex[index];
  }
  // The search must run without the lock, because it calls GetDotNetInstallRoot, which takes the
  // same mutex, and that mutex is not recursive. Two threads may therefore search at the same
  // time; the later one stores its answer over the first.
  std::wstring folder = FindFrameworkFolder(which);
  std::lock_guard<std::mutex> hold(folders.Lock);
  folders.ByIndex[index] = folder;
  return folder;
}

std::unique_ptr<IGlobalAssemblyCache> OpenAssemblyCache() { return AssemblyCacheProvider().Open(); }
IAssemblyCacheProvider& RealAssemblyCacheProvider() { return realCacheProvider; }

IFrameworkTools& RealFrameworkTools() { return realFrameworkTools; }

std::wstring ExtractGacToolClr2() { return ExtractTool(kClr2Files); }
std::wstring ExtractGacToolClr4() { return ExtractTool(kClr4Files); }

std::vector<std::wstring> PackageAssemblyArguments(const std::wstring& packagePath) {
  std::vector<std::wstring> arguments;
  // Two blanks after FROM, as the package queries have always been written.
  const std::vector<std::wstring> components = ReadPackageColumn(packagePath, L"SELECT * FROM  `MsiAssembly`");
  // Names and versions are gathered in two separate lists and paired by position afterwards.
  std::vector<std::wstring> names, versions;
  for (const std::wstring& component : components) {
    const std::wstring query = L"SELECT `Value` FROM  `MsiAssemblyName` WHERE `Component_`='" + component + L"' AND `Name`=";
    for (const std::wstring& value : ReadPackageColumn(packagePath, query + L"'Name'")) names.push_back(value);
    for (const std::wstring& value : ReadPackageColumn(packagePath, query + L"'Version'")) versions.push_back(value);
  }
  if (names.empty() || names.size() != versions.size()) return arguments;
  for (size_t i = 0; i < names.size(); ++i) arguments.push_back(L"/u " + names[i] + L",Version=" + versions[i]);
  return arguments;
}

DWORD RemovePackageAssemblies(const std::wstring& packagePath, const std::wstring& toolPath) {
  long code = 0;
  const std::vector<std::wstring> arguments = PackageAssemblyArguments(packagePath);
  // Tested before the tool path, so a package without assemblies gives 0 even when there is no
  // tool.
  if (arguments.empty()) return 0;
  // A tool this engine does not carry fails like a tool that does not start.
  if (toolPath.empty()) return static_cast<DWORD>(-1);
  // The tool runs in its own folder: "C:\Temp\gactool2.exe" gives "C:\Temp\", and a bare file name
  // gives an empty folder.
  const size_t slash = toolPath.find_last_of(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : toolPath.substr(0, slash + 1);
  // A failing run does not stop the loop, and its code is overwritten by the next run's.
  for (const std::wstring& argument : arguments) code = FrameworkTools().Run(toolPath, argument, folder);
  return static_cast<DWORD>(code);
}

std::wstring FrameworkToolPath(const std::wstring& windowsFolder, const std::wstring& versionFolder,
                               const std::wstring& tool, bool use64) {
  return AddTrailingBackslash(windowsFolder) + (use64 ? L"Microsoft.NET\\Framework64\\" : L"Microsoft.NET\\Framework\\") +
         versionFolder + L"\\" + tool;
}

namespace {

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  // Text of blanks only must leave here, because the length below needs a first and a last
  // character. For " ab " these are 1 and 2, which gives a length of 2.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// The text after KEY= up to the next "," (or the end); KEY is matched without case.
std::wstring StrongNamePart(const std::wstring& text, const std::wstring& key) {
  const std::wstring upper = UpperCase(text);
  const size_t at = upper.find(UpperCase(key) + L"=");
  if (at == std::wstring::npos) return {};
  const size_t start = at + key.size() + 1;
  const size_t comma = text.find(L',', start);
  return Trimmed(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
}

} // namespace

TStrongName ParseStrongName(const std::wstring& text) {
  TStrongName name;
  // Without a comma the whole text is the name, and version and token stay empty unless the text
  // holds their keys.
  name.Name = Trimmed(text.substr(0, text.find(L',')));
  name.Version = StrongNamePart(text, L"Version");
  // The token may be followed by a culture or a processor architecture.
  name.Token = StrongNamePart(text, L"PublicKeyToken");
  return name;
}

std::vector<std::wstring> StrongNameCandidates(const TStrongName& name, const std::wstring& windowsFolder) {
  const std::wstring windows = AddTrailingBackslash(windowsFolder);
  constexpr const wchar_t* kCaches[] = {L"GAC_MSIL\\", L"GAC_32\\", L"GAC_64\\", L"GAC\\"};
  const std::wstring file = L"\\" + name.Name + L".dll";
  std::vector<std::wstring> candidates;
  for (const wchar_t* cache : kCaches)
    candidates.push_back(windows + L"assembly\\" + cache + name.Name + L"\\" + name.Version + L"__" + name.Token + file);
  for (const wchar_t* cache : kCaches)
    candidates.push_back(windows + L"Microsoft.NET\\assembly\\" + cache + name.Name + L"\\v4.0_" + name.Version + L"__" +
                         name.Token + file);
  return candidates;
}
