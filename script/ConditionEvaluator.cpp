/*
 * Evaluates a condition text by recursive descent, working out truth values while it reads. Whole
 * starts the parse, Expression chains terms with "and" and "or", Term takes a bracketed expression
 * or a comparison, and Comparison weighs two quoted operands. All of them advance the shared
 * position p_, and kError is passed up at once, so one malformed part makes the whole text an
 * error. IsConditionWellFormed runs the same parse and looks only at whether it failed.
 */
#include "script/ConditionEvaluator.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

constexpr int kTrue = 1;
constexpr int kFalse = 0;
constexpr int kError = -1;

class Parser {
public:
  explicit Parser(const std::wstring& text) : s_(text) {}

  // The connectives have equal rank and group from the left: with T true and F false, "T or F and
  // F" is read as "(T or F) and F" and gives false. It stops in front of a closing bracket and
  // leaves it for Term to consume.
  int Expression() {
    SkipBlanks();
    int value = Term();
    if (value == kError) return kError;
    for (;;) {
      SkipBlanks();
      if (AtEnd() || s_[p_] == L')') return value;
      std::wstring word = Word();
      if (word != L"and" && word != L"or") return kError;
      // A connective must be followed by a blank or a double quote.
      if (AtEnd() || (s_[p_] != L' ' && s_[p_] != L'"')) return kError;
      SkipBlanks();
      // The right side is parsed even when the left already decides the result, because p_ must
      // move past it and its errors still count.
      int right = Term();
      if (right == kError) return kError;
      value = word == L"and" ? (value == kTrue && right == kTrue ? kTrue : kFalse)
                             : (value == kTrue || right == kTrue ? kTrue : kFalse);
    }
  }

  bool AtEnd() const { return p_ >= s_.size(); }

  // Parses the whole text; anything left over is an error.
  int Whole() {
    int value = Expression();
    if (value != kError && !AtEnd()) return kError;
    return value;
  }

  int Term() {
    if (AtEnd()) return kError;
    if (s_[p_] == L'(') {
      // One recursion per bracket: deep nesting ends as a malformed expression, not on the end of the stack.
      if (depth_ > kMaxConditionNesting) return kError;
      ++p_;
      ++depth_;
      int value = Expression();
      --depth_;
      SkipBlanks();
      if (value == kError || AtEnd() || s_[p_] != L')') return kError;
      ++p_;
      return value;
    }
    if (s_[p_] == L'"') return Comparison();
    return kError;
  }

private:
  void SkipBlanks() {
    while (!AtEnd() && s_[p_] == L' ') ++p_;
  }

  // Characters up to the next blank or double quote.
  std::wstring Word() {
    size_t start = p_;
    while (!AtEnd() && s_[p_] != L' ' && s_[p_] != L'"') ++p_;
    return s_.substr(start, p_ - start);
  }

  // Reads a quoted text and leaves p_ behind its closing quote. A doubled quote stands for one
  // quote character, so "a""b" yields a"b; a missing closing quote gives nullopt.
  std::optional<std::wstring> Operand() {
    if (AtEnd() || s_[p_] != L'"') return std::nullopt;
    ++p_;
    std::wstring value;
    for (;;) {
      if (AtEnd()) return std::nullopt;
      wchar_t c = s_[p_++];
      if (c == L'"') {
        if (!AtEnd() && s_[p_] == L'"') {
          value += L'"';
          ++p_;
          continue;
        }
        return value;
      }
      value += c;
    }
  }

  int Comparison() {
    auto left = Operand();
    if (!left) return kError;
    SkipBlanks();
    std::wstring op = Word();
    SkipBlanks();
    auto right = Operand();
    if (!right) return kError;
    SkipBlanks();
    int order;
    // Two whole numbers compare by value, so "10" is greater than "9" and "007" equals "7". If
    // either operand is something else, both compare as text, case-sensitively, and "10" comes
    // before "9a".
    if (IsNumber(*left) && IsNumber(*right)) {
      auto a = ToInt64(*left), b = ToInt64(*right);
      if (!a || !b) return kError;
      order = *a < *b ? -1 : *a > *b ? 1 : 0;
    } else {
      int c = left->compare(*right);
      order = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (op == L"=") return order == 0 ? kTrue : kFalse;
    if (op == L"<>") return order != 0 ? kTrue : kFalse;
    if (op == L"<") return order < 0 ? kTrue : kFalse;
    if (op == L"<=") return order <= 0 ? kTrue : kFalse;
    if (op == L">") return order > 0 ? kTrue : kFalse;
    if (op == L">=") return order >= 0 ? kTrue : kFalse;
    return kError;
  }

  static bool IsNumber(const std::wstring& text) {
    size_t i = !text.empty() && (text[0] == L'+' || text[0] == L'-') ? 1 : 0;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
      if (text[i] < L'0' || text[i] > L'9') return false;
    return true;
  }

  static std::optional<int64_t> ToInt64(const std::wstring& text) {
    bool negative = text[0] == L'-';
    size_t i = text[0] == L'+' || text[0] == L'-' ? 1 : 0;
    // The negative range reaches one further than the positive one, so the magnitude is collected
    // unsigned against its own limit.
    uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                              : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
      unsigned digit = text[i] - L'0';
      // Tests before multiplying, so value cannot overflow. For a positive number ending in
      // ...5807 the last digit 7 just fits; with an 8 the quotient drops by one and the number is
      // refused.
      if (value > (limit - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  }

  // Only a reference: the text must outlive the parser, which is why EvaluateCondition keeps the
  // wrapped text in a local.
  const std::wstring& s_;
  size_t p_ = 0;
  // Open brackets around the current position, the one around the whole text included.
  int depth_ = 0;
};

} // namespace

std::wstring EvaluateCondition(const std::wstring& text) {
  // The added brackets send the text through Term like any nested expression. An empty text
  // becomes "()" and is an error, as Term finds no operand.
  std::wstring wrapped = L"(" + text + L")";
  Parser parser(wrapped);
  int value = parser.Whole();
  return value == kTrue ? kConditionTrue : value == kFalse ? kConditionFalse : kConditionError;
}

bool IsConditionWellFormed(const std::wstring& text) {
  std::wstring quoted = text;
  for (auto& c : quoted)
    if (c == L'$') c = L'"';
  return EvaluateCondition(quoted) != kConditionError;
}
