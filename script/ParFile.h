#pragma once
// The setup's ".par" file in the engine cache: the operation records, one
// item a line (UTF-8). The value of each record that holds an account
// password is kept protected for the machine (data-protection API) as Base64.
#include <string>
#include <vector>

// Record names ("P" + header id + "_7") of the script's "Install Service" lines.
std::vector<std::wstring> AccountPasswordRecords();

std::string ParFileText(const std::vector<std::wstring>& records, const std::vector<std::wstring>& secrets);
// The records of a ".par" file with the protected values readable again; a
// value that cannot be unprotected is kept as it is.
std::vector<std::wstring> ReadParFile(const std::wstring& path, const std::vector<std::wstring>& secrets);

// The machine-scope protection on its own; empty on failure.
std::wstring ProtectForMachine(const std::wstring& text);
bool UnprotectForMachine(const std::wstring& base64, std::wstring& text);
