#pragma once
// The run wrapper around the interpreter: what bootstrap calls once the
// script is loaded.
#include <string>

// Runs the interpreter for the package at PACKAGEPATH, then tidies the
// engine cache and saves the state file there.
void RunScript(const std::wstring& packagePath);
