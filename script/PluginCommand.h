#pragma once
// A script line carried out by a plug-in DLL: the call runs on a worker while
// the wizard stays alive, and the variables the plug-in hands back are imported.
#include <string>

class TCall;

// Calls the DLL at PATH (which exists) with all variables and the first
// parameter of LINE. Raises "General setup failure" when nothing came back and
// ABORTONERROR is true; a cancel with ABORTONERROR ends the script.
void RunPluginCall(const TCall& line, const std::wstring& dllPath);
