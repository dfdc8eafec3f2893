#pragma once
// The .NET framework folders, the global assembly cache through Fusion, the
// assembly-cache tools the engine writes out and runs over a package's
// assemblies, and the strong-name look-up of assemblies in the cache folders.
#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// HKLM "SOFTWARE\Microsoft\.NETFramework" InstallRoot with a trailing "\";
// empty when absent. Cached for the run.
std::wstring GetDotNetInstallRoot();

enum class TFramework : int { kV11 = 0, kV20 = 1, kV40 = 2, kNewest = 3 };
// The folder of that framework with a trailing "\"; empty when it is not
// installed. kV40 never falls back; kNewest takes the newest present.
std::wstring GetDotNetFrameworkFolder(TFramework which);

// The folders found so far in this run (system/SystemRun.h holds them).
struct TDotNetFolders {
  std::mutex Lock;
  std::optional<std::wstring> InstallRoot;
  std::optional<std::wstring> ByIndex[4];
};
TDotNetFolders& DotNetFolders();

// The global assembly cache. InstallAssembly and UninstallAssembly answer
// FALSE when there is no framework, no Fusion library or no export; nothing
// is raised.
class IGlobalAssemblyCache {
public:
  virtual ~IGlobalAssemblyCache() = default;
  // Refreshes (FORCEREFRESH: force-refreshes) the assembly from MANIFESTPATH,
  // referenced by IDENTIFIER.
  virtual bool InstallAssembly(const std::wstring& manifestPath, const std::wstring& identifier,
                               bool forceRefresh) = 0;
  // Takes out the assembly of DISPLAYNAME; with WITHOUTREFERENCE the
  // reference of IDENTIFIER is not passed.
  virtual bool UninstallAssembly(const std::wstring& displayName, const std::wstring& identifier,
                                 bool withoutReference) = 0;
};
// Opens the cache (Fusion.dll of the newest framework folder) for one
// operation; the object releases the cache and the library when it goes.
std::unique_ptr<IGlobalAssemblyCache> OpenAssemblyCache();

// Opens caches; tests bind a recording fake.
class IAssemblyCacheProvider {
public:
  virtual ~IAssemblyCacheProvider() = default;
  virtual std::unique_ptr<IGlobalAssemblyCache> Open() = 0;
};
IAssemblyCacheProvider& AssemblyCacheProvider();
IAssemblyCacheProvider* BindAssemblyCacheProvider(IAssemblyCacheProvider* replacement);
// The production implementation, which a run binds at its start.
IAssemblyCacheProvider& RealAssemblyCacheProvider();

// The opaque-string reference scheme of Fusion, and the text beside it.
inline constexpr GUID kFusionOpaqueStringScheme = {
    0x2ec93463, 0xb0c3, 0x45e1, {0x83, 0x64, 0x32, 0x7e, 0x96, 0xae, 0xa8, 0x56}};
inline constexpr const wchar_t* kFusionReferenceData = L"Kestrune";

// Runs the framework's and the engine's tools hidden and waits for them;
// tests bind a recording fake (Wine has no .NET).
class IFrameworkTools {
public:
  virtual ~IFrameworkTools() = default;
  // The tool's exit code; -1 when it does not start.
  virtual long Run(const std::wstring& tool, const std::wstring& parameters, const std::wstring& folder) = 0;
};
IFrameworkTools& FrameworkTools();
IFrameworkTools* BindFrameworkTools(IFrameworkTools* replacement);
// The production implementation, which a run binds at its start.
IFrameworkTools& RealFrameworkTools();

// Writes the assembly-cache tool of that run time (with its configuration
// file, for .NET 4 also its resource library) into the support folder and
// gives the tool's path. Existing files are replaced; a folder that cannot
// be written raises.
std::wstring ExtractGacToolClr2();
std::wstring ExtractGacToolClr4();

// Runs TOOLPATH "/u Name,Version=..." for every assembly of the package's
// MsiAssembly table; the exit code of the last run, 0 when nothing ran or the
// package does not open.
DWORD RemovePackageAssemblies(const std::wstring& packagePath, const std::wstring& toolPath);
// The uninstall arguments the package gives, in order ("/u Name,Version=V").
std::vector<std::wstring> PackageAssemblyArguments(const std::wstring& packagePath);

// The Windows folder + "Microsoft.NET\Framework\" (or "Framework64\" with
// USE64) + VERSIONFOLDER + "\" + TOOL.
std::wstring FrameworkToolPath(const std::wstring& windowsFolder, const std::wstring& versionFolder,
                               const std::wstring& tool, bool use64);
inline constexpr const wchar_t* kFrameworkV11 = L"v1.1.4322";
inline constexpr const wchar_t* kFrameworkV20 = L"v2.0.50727";
inline constexpr const wchar_t* kFrameworkV40 = L"v4.0.30319";

// A strong name ("Name, Version=V, Culture=C, PublicKeyToken=T, ...") split
// into its parts; the parts may come in any order after the name.
struct TStrongName {
  std::wstring Name, Version, Token;
};
TStrongName ParseStrongName(const std::wstring& text);
// The files a strong name may be in, in the order they are tried, under the
// Windows folder WINDOWSFOLDER (with a trailing "\").
std::vector<std::wstring> StrongNameCandidates(const TStrongName& name, const std::wstring& windowsFolder);
