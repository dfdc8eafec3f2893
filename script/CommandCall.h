#pragma once
// What a command body gets for its line: the run, the flow and the line. The
// line's parameters read plain, expanded (variables replaced), as paths (also
// "\\" collapsed), as truths and as integers; its results written back. The
// main loop makes one on its stack per line from references: it costs nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "script/InterpreterState.h"
#include "script/ScriptRun.h"

class TCall {
public:
  TCall(TScriptRun& run, TFlow& flow, int line) : Run(run), Flow(flow), Line(line) {}

  TScriptRun& Run;
  TFlow& Flow;
  // 0-based index of the line in the script.
  const int Line;

  // Parameter N (N = 0 gives the line's key); empty for one the line lacks.
  std::wstring Param(int n) const;
  // The same as a view into the parameter store, valid while the script lives.
  std::wstring_view ParamView(int n) const;
  std::wstring_view LineKey() const;
  std::wstring Expanded(int n) const;
  std::wstring Path(int n) const;
  bool Truth(int n) const;
  // A parameter that must be a number; anything else ends the run with a runtime error.
  int64_t Number(int n, unsigned bits = 32) const;

  // The phase the line's writes are guarded with: the command's name + " Action".
  std::wstring Phase() const;
  // Defines the variable PARAM names (a "$...$" reference names the variable
  // inside) when missing, then assigns VALUE guarded with Phase().
  void SetResult(const std::wstring& param, const std::wstring& value) const;
  // The same unguarded, the "assign" form of a result.
  void Assign(const std::wstring& param, const std::wstring& value) const;
};
