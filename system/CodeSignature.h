#pragma once
// Authenticode checks of a file: whether its signature verifies and chains to
// a trusted root, and who signed it. Every failure answers FALSE.
#include <string>

bool IsFileSignatureTrusted(const std::wstring& file);
// Exactly one certificate entry, a signature that verifies, and a signer
// whose simple display name equals SIGNER (case-sensitive).
bool IsFileSignedBy(const std::wstring& file, const std::wstring& signer);
bool GetFileSignerName(const std::wstring& file, std::wstring& name);
