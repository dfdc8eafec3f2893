#pragma once
// The archive password in a request file (to the extraction child or a
// helper program): protected for the current user with the Windows data
// protection API and written as one Base64 line. Both sides include this.
//
// crypt32 is not a core DLL: the helper programs link it, the engine loads it
// from the System folder after its DLL search is hardened. So each side hands
// in the functions it has.
#include <windows.h>
#include <wincrypt.h>

#include <string>

struct TCryptFunctions {
  decltype(&CryptProtectData) ProtectData = nullptr;
  decltype(&CryptUnprotectData) UnprotectData = nullptr;
  decltype(&CryptBinaryToStringW) BinaryToString = nullptr;
  decltype(&CryptStringToBinaryW) StringToBinary = nullptr;

  bool Complete() const { return ProtectData && UnprotectData && BinaryToString && StringToBinary; }
};

// Base64 on one line. Decoding fails on any character outside the Base64
// alphabet (blanks and line ends aside); false also when crypt32 is missing.
bool Base64Encode(const TCryptFunctions& crypt, const std::string& bytes, std::wstring& text);
bool Base64Decode(const TCryptFunctions& crypt, const std::wstring& text, std::string& bytes);

// An empty password is written as an empty line and read back as empty.
bool ProtectRequestPassword(const TCryptFunctions& crypt, const std::wstring& password, std::wstring& line);
// False when the line is not Base64 or not a blob this user protected.
bool UnprotectRequestPassword(const TCryptFunctions& crypt, const std::wstring& line, std::wstring& password);
