#pragma once
// Files the engine carries in its RCDATA resources and writes out when a
// script needs them (helper programs and DLLs, the logo). The build stores
// the larger ones gzip-compressed; a resource that does not begin with the
// gzip signature is the file itself. Either way the bytes given back are the
// file's own, byte for byte.
#include <windows.h>

#include <string>

// True when MODULE (the engine when null) has the RCDATA resource NAME.
bool HasCarriedFile(HMODULE module, const wchar_t* name);

// The file carried as NAME in BYTES; false when it is missing, empty or does
// not unpack whole (a damaged stream, a checksum that does not match).
bool LoadCarriedFile(HMODULE module, const wchar_t* name, std::string& bytes);
