#pragma once
// Names of the files through which the engine and an extraction helper
// program talk; both sides include this.
inline constexpr const wchar_t* kHelperToken = L"7351";
inline constexpr const wchar_t* kHelperRequestEnd = L"?";

inline constexpr const wchar_t* kExchangeProgress = L".p";     // helper: path, completed, total
inline constexpr const wchar_t* kExchangeStop = L".p.b";       // engine: stop request
inline constexpr const wchar_t* kExchangeError = L".e";        // helper: path, code
inline constexpr const wchar_t* kExchangeErrorAnswer = L".e.r"; // engine: answer
inline constexpr const wchar_t* kExchangeSuccess = L".s";
inline constexpr const wchar_t* kExchangeFailure = L".f";
inline constexpr const wchar_t* kExchangeTemp = L".t"; // written under this suffix, then renamed
inline constexpr const wchar_t* kExchangeDir = L"dir";

inline constexpr const wchar_t* kHelperLibraryName = L"xtrwrap.dll";
inline constexpr const wchar_t* kHelperX86Name = L"xtrhelp32.exe";
inline constexpr const wchar_t* kHelperX64Name = L"xtrhelp64.exe";
inline constexpr const wchar_t* kHelperArmName = L"xtrhelparm.exe";

// Text of the library's "cannot open" failure, as the web-media retry logic expects it.
inline constexpr const wchar_t* kCannotOpenArchiveText =
    L"The archive cannot be opened: unsupported archive or incorrect password";
