/*
 * Turns a raw command line into arguments and then into a TCommandLine, keeping no state between
 * calls. SplitCommandLine returns the program name as its first item while ParseCommandLine
 * expects it gone, so the caller drops it in between. CommandLineTail works on the raw text by
 * itself.
 */
#include "bootstrap/CommandLine.h"

#include "foundation/StringUtils.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool IsSwitch(const std::wstring& arg, const wchar_t* name) {
  return arg.size() > 1 && (arg[0] == L'/' || arg[0] == L'-') && SameText(arg.substr(1), name);
}

// Valued switches are found by containment; the value is the whole argument
// in lower case less its first three characters. Only the first one counts.
void TakeValued(const std::wstring& arg, const std::wstring& lower, std::initializer_list<const wchar_t*> keys,
                bool& seen, std::wstring& value) {
  if (seen) return;
  for (const wchar_t* key : keys) {
    if (lower.find(key) != std::wstring::npos) {
      // Set even for an empty value: after a bare "/l=", a later "/l=a.log" is ignored.
      seen = true;
      value = arg.size() > 3 ? lower.substr(3) : std::wstring();
      return;
    }
  }
}

void AddOverride(std::vector<std::wstring>& list, const std::wstring& arg, wchar_t separator) {
  size_t at = arg.find(separator);
  if (at == std::wstring::npos) return;
  // The list is flat, name then value. Only the first separator splits, so a=b=c adds "A" and
  // "b=c".
  list.push_back(UpperCase(arg.substr(0, at)));
  list.push_back(arg.substr(at + 1));
}

} // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& raw) {
  std::vector<std::wstring> args;
  size_t i = 0;
  for (;;) {
    while (i < raw.size() && IsBlank(raw[i])) ++i;
    if (i >= raw.size()) break;
    std::wstring arg;
    bool quoted = false;
    // Blanks inside quotes do not end the argument, and an unclosed quote runs to the end of the
    // line.
    while (i < raw.size() && (quoted || !IsBlank(raw[i]))) {
      if (raw[i] == L'"')
        quoted = !quoted;
      else
        arg += raw[i];
      ++i;
    }
    // A lone "" arrives here as an empty argument and is kept; ParseCommandLine skips it.
    args.push_back(arg);
  }
  return args;
}

std::wstring CommandLineTail(const std::wstring& raw) {
  if (!raw.empty() && raw[0] == L'"') {
    size_t close = raw.find(L'"', 1);
    if (close == std::wstring::npos) return {};
    // Skips the closing quote and one separator: in "a" x the quote is at 2 and the tail starts at
    // 4. The test keeps substr from throwing when the quote ends the line.
    return close + 2 <= raw.size() ? raw.substr(close + 2) : std::wstring();
  }
  size_t blank = raw.find(L' ');
  return blank == std::wstring::npos ? std::wstring() : raw.substr(blank + 1);
}

TCommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
  TCommandLine cl;
  bool logSeen = false, gpoSeen = false, extractorSeen = false, sourceSeen = false;
  for (const auto& arg : args) {
    if (IsSwitch(arg, L"s") || IsSwitch(arg, L"qn")) cl.Silent = true;
    if (IsSwitch(arg, L"update") || IsSwitch(arg, L"updatesetup")) cl.UpdateSwitch = true;
  }
  for (const auto& arg : args) {
    std::wstring lower = LowerCase(arg);
    TakeValued(arg, lower, {L"/l=", L"-l="}, logSeen, cl.LogFile);
    TakeValued(arg, lower, {L"/g="}, gpoSeen, cl.GpoPath);
    TakeValued(arg, lower, {L"/m="}, extractorSeen, cl.SelfExtractorPath);
    TakeValued(arg, lower, {L"/p=", L"-p="}, sourceSeen, cl.SourceFolder);
  }
  for (const auto& arg : args) {
    if (arg.empty() || arg[0] == L'/' || arg[0] == L'-') continue;
    AddOverride(cl.SilentOverrides, arg, L'=');
    AddOverride(cl.FixedOverrides, arg, L':');
  }
  return cl;
}
