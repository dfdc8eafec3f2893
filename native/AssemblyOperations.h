#pragma once
// Install Assembly: the assembly's files copied to a folder like any other
// file, or installed into the global assembly cache under the product's
// reference.
#include <string>
#include <vector>

class TNativeThread;

bool InstallAssemblyOperation(TNativeThread& thread, const std::vector<std::wstring>& items);
