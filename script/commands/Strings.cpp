// "Get String Length", "Get String Position", "Match Regular Expression",
// "Format String", "Generate GUID", "Convert Case", "Replace String" and
// "Parse String".
#include <pcre2.h>
#include <windows.h>

#include <memory>

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"

namespace {

const std::wstring kLineBreak = L"\r\n";
const std::wstring kNewlineMarker = L"$NEWLINE$";

// A script's regex must not hang the setup. PCRE2 restarts its own match
// limit at every start position, and one step of a repeat may scan the rest
// of the text, so automatic callouts also count the work of the whole
// search: each step, and each code unit the match position moved since the
// step before. Work and depth alone bound it, never a clock: a loaded machine
// gives the same answer as an idle one. The budget is about a second here.
constexpr uint32_t kRegexMatchLimit = 1000000;
constexpr uint32_t kRegexDepthLimit = 100000;
constexpr uint64_t kRegexStepCost = 100; // a step costs about as much as scanning this many code units
constexpr uint64_t kRegexWorkBudget = 2000000000;
// "Format String" re-scans inserted arguments, so placeholders inside
// arguments could multiply the text without end; beyond this it fails.
constexpr size_t kMaxFormattedLength = size_t(16) * 1024 * 1024;

// The plain assignment of this family: "$NAME$" names NAME, upper-cased.
void AssignPlain(const TCall& call, const std::wstring& param, const std::wstring& value) {
  SetVariable(UpperCase(VariableNameOf(param)), value, call.Phase());
}

std::wstring TranslatedParam(const TCall& call, int n) {
  std::wstring text = call.Param(n);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), 1);
  return ExpandVariables(text);
}

// Case-blind search compares upper-cased copies; the mapping keeps every
// code unit in place, so positions found there hold in the original.
size_t FindText(const std::wstring& text, const std::wstring& what, size_t from, bool ignoreCase) {
  if (what.empty()) return std::wstring::npos;
  if (!ignoreCase) return text.find(what, from);
  return UpperCase(text).find(UpperCase(what), from);
}

std::wstring ReplaceText(const std::wstring& text, const std::wstring& what, const std::wstring& with, bool ignoreCase,
                         bool all) {
  if (what.empty()) return text;
  const std::wstring haystack = ignoreCase ? UpperCase(text) : text;
  const std::wstring needle = ignoreCase ? UpperCase(what) : what;
  std::wstring result;
  size_t start = 0;
  for (;;) {
    size_t hit = haystack.find(needle, start);
    if (hit == std::wstring::npos) break;
    result.append(text, start, hit - start);
    result += with;
    start = hit + needle.size();
    if (!all) break;
  }
  result.append(text, start, std::wstring::npos);
  return result;
}

// Characters first..last (1-based, inclusive) of text, clamped to the text.
std::wstring CopyRange(const std::wstring& text, int64_t first, int64_t last) {
  if (first < 1) first = 1;
  if (last > static_cast<int64_t>(text.size())) last = static_cast<int64_t>(text.size());
  if (last < first) return {};
  return text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

std::wstring Trimmed(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && text[first] <= L' ') ++first;
  while (last > first && text[last - 1] <= L' ') --last;
  return text.substr(first, last - first);
}

struct TCodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct TMatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct TMatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

struct TRegexWork {
  uint64_t Spent = 0;
  PCRE2_SIZE Position = 0;
};

int CountRegexStep(pcre2_callout_block* block, void* data) {
  auto* work = static_cast<TRegexWork*>(data);
  PCRE2_SIZE at = block->current_position;
  work->Spent += kRegexStepCost + (at > work->Position ? at - work->Position : work->Position - at);
  work->Position = at;
  return work->Spent > kRegexWorkBudget ? PCRE2_ERROR_MATCHLIMIT : 0;
}

// TRUE when the pattern matches anywhere; a bad pattern or a search that
// runs out of work answers FALSE.
bool RegexMatches(const std::wstring& pattern, const std::wstring& text) {
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, TCodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT, &error, &errorOffset, nullptr));
  if (!code) return false;
  std::unique_ptr<pcre2_match_context, TMatchContextDeleter> context(pcre2_match_context_create(nullptr));
  std::unique_ptr<pcre2_match_data, TMatchDataDeleter> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!context || !data) return false;
  TRegexWork work;
  pcre2_set_match_limit(context.get(), kRegexMatchLimit);
  pcre2_set_depth_limit(context.get(), kRegexDepthLimit);
  pcre2_set_callout(context.get(), CountRegexStep, &work);
  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                       context.get());
  return rc >= 0;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kLineBreak, start);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + kLineBreak.size();
  }
  return lines;
}

// Each argument replaces its placeholder in turn, argument 0 first; false
// when the text would outgrow the bound.
bool FormatText(std::wstring& format, const std::vector<std::wstring>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring placeholder = L"{" + std::to_wstring(i) + L"}";
    size_t count = 0;
    for (size_t at = format.find(placeholder); at != std::wstring::npos;
         at = format.find(placeholder, at + placeholder.size()))
      ++count;
    if (count == 0) continue;
    const size_t room = format.size() < kMaxFormattedLength ? kMaxFormattedLength - format.size() : 0;
    if (args[i].size() > placeholder.size() && (args[i].size() - placeholder.size()) > room / count) return false;
    format = ReplaceText(format, placeholder, args[i], false, true);
  }
  return true;
}

void CmdGetStringLength(const TCall& call) {
  AssignPlain(call, call.Param(2), std::to_wstring(ExpandVariables(call.Param(1)).size()));
}

void CmdGetStringPosition(const TCall& call) {
  size_t at = FindText(ExpandVariables(call.Param(3)), ExpandVariables(call.Param(2)), 0,
                       TextToBool(call.Param(4)));
  AssignPlain(call, call.Param(1), at == std::wstring::npos ? L"0" : std::to_wstring(at + 1));
}

void CmdMatchRegularExpression(const TCall& call) {
  std::wstring pattern = TranslatedParam(call, 2);
  AssignPlain(call, call.Param(1), BoolToText(RegexMatches(pattern, ExpandVariables(call.Param(3)))));
}

void CmdFormatString(const TCall& call) {
  std::wstring text = TranslatedParam(call, 2);
  if (!FormatText(text, SplitLines(ExpandVariables(call.Param(3))))) text.clear();
  AssignPlain(call, call.Param(1), text);
}

void CmdGenerateGuid(const TCall& call) { AssignPlain(call, call.Param(1), NewGuidText()); }

void CmdConvertCase(const TCall& call) {
  const std::wstring name = call.Param(1);
  const std::wstring value = GetVariable(name);
  SetVariableGuarded(name, TextToBool(call.Param(2)) ? UpperCase(value) : LowerCase(value), call.Phase());
}

void CmdReplaceString(const TCall& call) {
  const std::wstring param = call.Param(1);
  std::wstring value = EncodeNewlines(GetVariable(VariableNameOf(param)));
  std::wstring what = EncodeNewlines(ExpandVariables(call.Param(2)));
  std::wstring with = EncodeNewlines(ExpandVariables(call.Param(3)));
  AssignPlain(call, param, ReplaceText(value, what, with, TextToBool(call.Param(4)), TextToBool(call.Param(5))));
}

void CmdParseString(const TCall& call) {
  const std::wstring firstName = call.Param(3), secondName = call.Param(4);
  const std::wstring phase = call.Phase();
  for (const std::wstring* name : {&firstName, &secondName}) {
    if (name->empty()) continue;
    std::wstring upper = UpperCase(VariableNameOf(*name));
    if (!IsVariableDefined(upper)) SetVariable(upper, L"", phase);
  }

  const std::wstring source = ExpandPathVariables(call.Param(1));
  std::wstring separator = ExpandPathVariables(call.Param(2));
  std::wstring searched = source;
  if (TextToBool(call.Param(7))) {
    searched = LowerCase(searched);
    separator = LowerCase(separator);
  }
  const int64_t length = static_cast<int64_t>(source.size());

  // p is the split position, a how far before it the first part ends and l
  // how far after it the second part starts; p = 0 leaves both empty.
  int64_t p = 0, a = 1, l = 1;
  int32_t mode = -1, count = 0;
  bool keepZero = false;
  if (!TryStrToInt(call.Param(5), mode)) mode = -1;
  switch (mode) {
  case 0: {
    size_t at = separator.empty() ? std::wstring::npos : searched.find(separator);
    p = at == std::wstring::npos ? length + 1 : static_cast<int64_t>(at) + 1;
    l = static_cast<int64_t>(separator.size());
    break;
  }
  case 1: {
    size_t at = separator.empty() ? std::wstring::npos : searched.rfind(separator);
    if (at == std::wstring::npos) {
      p = 1;
      l = 0;
    } else {
      p = static_cast<int64_t>(at) + 1;
      l = static_cast<int64_t>(separator.size());
    }
    break;
  }
  case 2:
    if (TryStrToInt(separator, count)) {
      a = 0;
      p = count;
      // A count of 0 means "nothing in the first part", not "no split".
      keepZero = true;
    }
    break;
  case 3:
    if (TryStrToInt(separator, count)) {
      a = 0;
      p = length - count;
    }
    break;
  default:
    break;
  }

  std::wstring first, second;
  if (p != 0 || keepZero) {
    first = CopyRange(source, 1, p - a);
    second = CopyRange(source, p + l, length);
  }
  if (TextToBool(call.Param(6))) {
    first = Trimmed(first);
    second = Trimmed(second);
  }
  if (!firstName.empty()) SetVariable(UpperCase(VariableNameOf(firstName)), first, phase);
  if (!secondName.empty()) SetVariable(UpperCase(VariableNameOf(secondName)), second, phase);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Get String Length", CmdGetStringLength, {Required(2)}},
    {L"Get String Position", CmdGetStringPosition, {Required(1)}},
    {L"Match Regular Expression", CmdMatchRegularExpression, {Required(1)}},
    {L"Format String", CmdFormatString, {Required(1)}},
    {L"Generate GUID", CmdGenerateGuid, {Required(1)}},
    {L"Convert Case", CmdConvertCase, {}, TCheckRule::kVariableDefined},
    {L"Replace String", CmdReplaceString, {}, TCheckRule::kVariableDefined},
    {L"Parse String", CmdParseString, {Optional(3), Optional(4)}, TCheckRule::kOneOfTwoResults},
};

const TCommandFamily kFamily(kCommands);

} // namespace
