#pragma once
// The argument list of a native operation: the items the command's body
// prepared, then the script line's parameters fetched by number and kept raw
// or expanded, written as one comma text (NativeArguments).
#include <functional>
#include <string>
#include <vector>

// The sixteen install operations, named exactly as the script commands.
inline constexpr const wchar_t* kOpWriteRegistry = L"Write Registry";
inline constexpr const wchar_t* kOpInstallFiles = L"Install Files";
inline constexpr const wchar_t* kOpCreateFolder = L"Create Folder";
inline constexpr const wchar_t* kOpInstallAssembly = L"Install Assembly";
inline constexpr const wchar_t* kOpInstallService = L"Install Service";
inline constexpr const wchar_t* kOpControlService = L"Control Service";
inline constexpr const wchar_t* kOpConfigureService = L"Configure Service";
inline constexpr const wchar_t* kOpConfigureServiceFailure = L"Configure Service Failure";
inline constexpr const wchar_t* kOpDeleteFiles = L"Delete Files";
inline constexpr const wchar_t* kOpSetEnvironment = L"Set Environment";
inline constexpr const wchar_t* kOpEditIniFile = L"Edit INI File";
inline constexpr const wchar_t* kOpCreateOdbcDsn = L"Create ODBC DSN";
inline constexpr const wchar_t* kOpCopyMoveLocalFiles = L"Copy/Move Local Files";
inline constexpr const wchar_t* kOpCreateShortcut = L"Create Shortcut";
inline constexpr const wchar_t* kOpCreateFileType = L"Create File Type";
inline constexpr const wchar_t* kOpInstallOdbcDriver = L"Install ODBC Driver";

// Engine commands of the spooler.
inline constexpr const wchar_t* kNativeRollback = L"ROLLBACK";
inline constexpr const wchar_t* kNativeUninstall = L"UNINSTALL";
inline constexpr const wchar_t* kNativeDelayedInstall = L"DELAYEDINSTALL";
inline constexpr const wchar_t* kNativePin = L"PIN";
inline constexpr const wchar_t* kNativeUnpin = L"UNPIN";

// Parameter N (1-based) of the script line, unexpanded.
using TLineParamFetch = std::function<std::wstring(int n)>;

// The operation's items, in order: PREPARED first, then the parameters the
// operation's row names. Empty for an engine command or an unknown name.
std::vector<std::wstring> NativeArgumentItems(const std::wstring& command, const TLineParamFetch& param,
                                              const std::vector<std::wstring>& prepared);
// The same as the comma text that the queue and the worker carry.
std::wstring MarshalNativeArguments(const std::wstring& command, const TLineParamFetch& param,
                                    const std::vector<std::wstring>& prepared);

// "[" and "]" turned into "$", then expanded (ODBC attribute texts).
std::wstring BracketExpand(const std::wstring& text);
