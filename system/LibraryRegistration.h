#pragma once
// Registration of type libraries (.tlb), COM server programs (.exe) and
// self-registering DLLs (anything else).
#include <string>

// True when the registration ran: a server program is only started.
bool RegisterLibrary(const std::wstring& file, bool reg);
