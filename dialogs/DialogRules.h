#pragma once
// A dialog's rules: "when this control property has (or has not) this value,
// set that control property to that value", read from the rules file beside
// the dialog's form file and evaluated after every event.
#include <string>
#include <vector>

#include "dialogs/FormComponents.h"

struct TRuleLine {
  std::wstring SourceComponent;
  std::wstring SourceProperty;
  bool Negated = false;
  std::wstring Value;
  std::wstring TargetComponent;
  std::wstring TargetProperty;
  std::wstring NewValue;
};

// Splits one rule line: 4 ignored characters, Source.Property, " = " or
// " <> ", the value, ")  THEN  ", Target.Property, " := ", the new value, ";".
// The comparison is the first of " = " and " <> " after the source, so a new
// value holding " <> " does not turn an equality rule around.
TRuleLine ParseRuleLine(const std::wstring& line);

// A value that starts with the Name of a component of the form and a full
// stop is that component's property; any other text is itself ("1.5" and
// "Please wait." stay as they are).
std::wstring ResolvePropertyReference(const TFormModel& form, const std::wstring& text);

// The rules file's lines (UTF-8, byte-order mark skipped); raises EEngineError
// when the file cannot be read.
std::vector<std::wstring> ReadRulesFile(const std::wstring& path);

// Rules whose assignments change each other's controls nest through the
// change handlers; deeper evaluations than this are cut and logged.
constexpr int kMaxRuleNesting = 8;

class TDialogRules {
public:
  std::vector<std::wstring> Lines;

  // Evaluates every line in order against the form. A text the target
  // property cannot take raises EFormPropertyError and stops at that line.
  void Run(TFormModel& form);
  int Depth() const { return depth_; }

private:
  int depth_ = 0;
};
