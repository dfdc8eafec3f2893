#pragma once
// Answers that end-to-end tests steer through the environment, where Wine
// cannot play the part (its token is always an elevated administrator). Only
// builds made with the tests honour them; the product never reads them.
#include <optional>
#include <string>

// The environment variable NAME in a test build; nothing otherwise or when unset.
std::optional<std::wstring> TestHookValue(const wchar_t* name);

// "1" or "0": the answer of the administrator test.
inline constexpr const wchar_t* kTestHookAdmin = L"VEK_TEST_ADMIN";
// "http": web media downloads skip the URL-moniker service (the resume through
// byte ranges is the HTTP client's).
inline constexpr const wchar_t* kTestHookDownloadRoute = L"VEK_TEST_DOWNLOAD_ROUTE";
// Milliseconds: the HTTP client's time-out in place of its 30 seconds.
inline constexpr const wchar_t* kTestHookHttpTimeout = L"VEK_TEST_HTTP_TIMEOUT_MS";
// "1": the engine runs as a 32-bit process on a 64-bit system. Only the
// 64-bit build runs under Wine here, and its registry honours the views.
inline constexpr const wchar_t* kTestHookWow64 = L"VEK_TEST_WOW64";

// "1": dialog windows describe their windowless controls to the UI driver
// (the request of dialogs/FormControls.h).
inline constexpr const wchar_t* kTestHookUiIntrospection = L"VEK_UI_INTROSPECTION";

// A SID text ("S-1-5-32-544"): the owner every file and folder reads as. Wine
// keeps no owners and reads every one as the prefix user's; an elevated
// engine's folders are owned by Administrators on Windows. Empty: what the
// platform says.
inline constexpr const wchar_t* kTestHookFolderOwner = L"VEK_TEST_FOLDER_OWNER";

// "none": no root certificate is trusted, as on a system whose store lacks the
// tests' self-made root (Wine trusts whatever root a signature names).
inline constexpr const wchar_t* kTestHookTrustedRoots = L"VEK_TEST_TRUSTED_ROOTS";
