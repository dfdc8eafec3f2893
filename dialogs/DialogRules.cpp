/*
 * Turns lines of text into conditional assignments on a form model. Run takes each line through
 * ParseRuleLine, resolves both the compared value and the new value as possible property
 * references, and writes the target through the model. That write may fire change handlers that
 * enter Run again, so the nested calls share one depth counter that bounds the recursion.
 */
#include "dialogs/DialogRules.h"

#include "foundation/Utf8Text.h"

namespace {

constexpr size_t kPrefixLength = 4;
const std::wstring kEquals = L" = ";
const std::wstring kNotEquals = L" <> ";
const std::wstring kThen = L")  THEN  ";
const std::wstring kAssign = L" := ";

// The text before the first separator; removes it and the separator. With no
// separator the piece is empty and only the separator's length is removed.
std::wstring TakeUntil(std::wstring& rest, const std::wstring& separator) {
  size_t at = rest.find(separator);
  if (at == std::wstring::npos) {
    rest.erase(0, std::min(separator.size(), rest.size()));
    return {};
  }
  std::wstring piece = rest.substr(0, at);
  rest.erase(0, at + separator.size());
  return piece;
}

// Counts one evaluation for as long as it lives, so the depth also drops back when a rule raises.
class TNestingGuard {
public:
  explicit TNestingGuard(int& depth) : depth_(depth) { ++depth_; }
  ~TNestingGuard() { --depth_; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
  int& depth_;
};

} // namespace

TRuleLine ParseRuleLine(const std::wstring& line) {
  TRuleLine rule;
  // A line of four characters or fewer leaves nothing to split, and every text of the rule comes
  // back empty.
  std::wstring rest = line.size() > kPrefixLength ? line.substr(kPrefixLength) : std::wstring();
  rule.SourceComponent = TakeUntil(rest, L".");
  size_t equals = rest.find(kEquals);
  size_t notEquals = rest.find(kNotEquals);
  rule.Negated = notEquals != std::wstring::npos && (equals == std::wstring::npos || notEquals < equals);
  rule.SourceProperty = TakeUntil(rest, rule.Negated ? kNotEquals : kEquals);
  rule.Value = TakeUntil(rest, kThen);
  rule.TargetComponent = TakeUntil(rest, L".");
  rule.TargetProperty = TakeUntil(rest, kAssign);
  // The new value ends at the first semicolon, so it cannot hold one; without a semicolon it is
  // empty.
  size_t end = rest.find(L';');
  rule.NewValue = end == std::wstring::npos ? std::wstring() : rest.substr(0, end);
  return rule;
}

std::wstring ResolvePropertyReference(const TFormModel& form, const std::wstring& text) {
  // Only the first full stop splits: "Edit1.Font.Size" asks Edit1 for "Font.Size".
  size_t dot = text.find(L'.');
  if (dot == std::wstring::npos || form.Find(text.substr(0, dot)) < 0) return text;
  return form.GetComponentProperty(text.substr(0, dot), text.substr(dot + 1));
}

std::vector<std::wstring> ReadRulesFile(const std::wstring& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) throw EEngineError(L"Cannot read the rules file " + path);
  return ReadUtf8Lines(bytes, TBrokenUtf8::Replace);
}

void TDialogRules::Run(TFormModel& form) {
  // Depths 0 to 7 evaluate; a call made at depth 8 returns without touching the form.
  if (depth_ >= kMaxRuleNesting) {
    if (form.DebugLog)
      form.DebugLog(L"Rules of " + form.At(0).Name + L" nested " + std::to_wstring(depth_) +
                    L" deep through change handlers; the deeper evaluation is cut");
    return;
  }
  TNestingGuard guard(depth_);
  // A handler may replace the rules while they run: evaluate a copy.
  const std::vector<std::wstring> lines = Lines;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    TRuleLine rule = ParseRuleLine(line);
    // Values are read line by line, so a later rule sees what an earlier one assigned.
    std::wstring value = ResolvePropertyReference(form, rule.Value);
    std::wstring current = form.GetComponentProperty(rule.SourceComponent, rule.SourceProperty);
    // Skips when equality and negation agree: "1" against "1" under " <> " gives true == true, so
    // nothing is assigned. The comparison is case-sensitive.
    if ((current == value) == rule.Negated) continue;
    form.SetComponentProperty(rule.TargetComponent, rule.TargetProperty, ResolvePropertyReference(form, rule.NewValue));
  }
}
