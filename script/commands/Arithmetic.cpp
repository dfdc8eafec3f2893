// "Mathematics": integer and decimal arithmetic and the script's small
// pseudo-random generator.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandMemory.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"

namespace {

// Evaluates one operation on two operands, chosen by a numeric code, and puts the result into a
// script variable as text. CmdMathematics expands the operands and picks the path: the four basic
// operations go to DecimalResult when either operand holds a point, and the rest go to
// IntegerResult. Both return no value when an operand cannot be read or the operation is
// undefined, and the script then sees an empty text. The random generator's settings and state
// live in CommandMemory, so they carry over from one command to the next.
enum TMathCode : int64_t {
  kAdd = 0,
  kSubtract = 1,
  kMultiply = 2,
  kDivide = 3,
  kModulo = 4,
  kAnd = 5,
  kOr = 6,
  kXor = 7,
  kShiftLeft = 8,
  kShiftRight = 9,
  kNot = 10,
  kCharCode = 11,
  kCharOf = 12,
  kSetGenerator = 13,
  kSeed = 14,
  kRandom = 15,
};

// The generator's reduction before the caller's own modulus.
constexpr int32_t kRandomStateModulus = 32767;
// Up to 15 significant digits in decimal results.
constexpr int kDecimalDigits = 15;
// Shifting a 64-bit value by 64 or more is undefined in C++, so only the low six bits of the count
// are used: 65 shifts by 1.
constexpr int kShiftMask = 63;

std::optional<int64_t> ReadInteger(const std::wstring& text) { return ParseScriptInteger(text, 64); }

// A decimal number with "." as the separator, whatever the user's locale.
std::optional<double> ReadDecimal(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && text[first] == L' ') ++first;
  while (last > first && text[last - 1] == L' ') --last;
  std::string narrow;
  for (size_t i = first; i < last; ++i) {
    wchar_t c = text[i];
    // The list of allowed characters keeps out words such as inf and nan as well as a decimal
    // comma. Spaces are trimmed only at the ends, so one in the middle makes the number invalid.
    if (!((c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'+' || c == L'e' || c == L'E'))
      return std::nullopt;
    narrow += static_cast<char>(c);
  }
  std::string_view digits = narrow;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  if (!ReadDouble(digits, value) || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Shortest general form: "3.5", "1E20", "1E-5".
std::wstring DecimalText(double value) {
  if (value == 0) value = 0; // no "-0"
  // printf's %g is what std::to_chars gives with a precision, without
  // pulling in the library's whole float formatter.
  char buffer[64];
  // Fifteen digits hide the rounding noise of binary fractions: 0.1 + 0.2 is shown as 0.3.
  const int length = std::snprintf(buffer, sizeof buffer, "%.*g", kDecimalDigits, value);
  if (length <= 0 || length >= static_cast<int>(sizeof buffer)) return {};
  std::string text(buffer, static_cast<size_t>(length));
  size_t e = text.find('e');
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    // Leading zeros go, but the last digit always stays. From 1e-05 the sign is taken off first,
    // then 05 becomes 5, and the parts join to 1E-5.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return std::wstring(text.begin(), text.end());
}

std::optional<std::wstring> DecimalResult(int64_t code, double a, double b) {
  double result = 0;
  switch (code) {
  case kAdd: result = a + b; break;
  case kSubtract: result = a - b; break;
  case kMultiply: result = a * b; break;
  // Only codes up to kDivide are sent here, so the default case is the division. A new decimal
  // operation needs its own case and a wider test in the caller.
  default:
    if (b == 0) return std::nullopt;
    result = a / b;
    break;
  }
  if (!std::isfinite(result)) return std::nullopt;
  return DecimalText(result);
}

// Integer arithmetic wraps in 64 bits, so it is done unsigned.
std::optional<std::wstring> IntegerResult(int64_t code, const std::wstring& first, const std::wstring& second) {
  // This code comes before the number parsing because its operand is a character. Only the first
  // one counts, so both A and ABC give 65.
  if (code == kCharCode) {
    if (first.empty()) return std::nullopt;
    return std::to_wstring(static_cast<unsigned>(first[0]));
  }
  std::optional<int64_t> a = ReadInteger(first);
  if (!a) return std::nullopt;
  std::optional<int64_t> b;
  // The codes below kNot and kSetGenerator need a second number. For the others it is ignored,
  // even if it is not a number.
  if (code < kNot || code == kSetGenerator) {
    b = ReadInteger(second);
    if (!b) return std::nullopt;
  }
  const uint64_t ua = static_cast<uint64_t>(*a);
  const uint64_t ub = b ? static_cast<uint64_t>(*b) : 0;
  auto text = [](uint64_t value) { return std::to_wstring(static_cast<int64_t>(value)); };
  switch (code) {
  case kAdd: return text(ua + ub);
  case kSubtract: return text(ua - ub);
  case kMultiply: return text(ua * ub);
  case kDivide:
  case kModulo:
    if (*b == 0) return std::nullopt;
    // The one quotient that overflows wraps like the rest instead of trapping.
    if (*b == -1) return text(code == kDivide ? uint64_t(0) - ua : 0);
    // Division rounds toward zero and the remainder takes the sign of the first operand: -7 and 2
    // give -3 and -1.
    return std::to_wstring(code == kDivide ? *a / *b : *a % *b);
  case kAnd: return text(ua & ub);
  case kOr: return text(ua | ub);
  case kXor: return text(ua ^ ub);
  case kShiftLeft: return text(ua << (ub & kShiftMask));
  // The shift works on the unsigned value, so zeros enter from the left: -1 shifted by 1 gives
  // 9223372036854775807.
  case kShiftRight: return text(ua >> (ub & kShiftMask));
  case kNot: return text(~ua);
  case kCharOf:
    // The result is a single UTF-16 unit, so values beyond 0xFFFF have no character here.
    if (*a < 0 || *a > 0xFFFF) return std::nullopt;
    return std::wstring(1, static_cast<wchar_t>(*a));
  case kSetGenerator:
    CommandMemory().GeneratorMultiplier = static_cast<uint32_t>(ua);
    CommandMemory().GeneratorIncrement = static_cast<uint32_t>(ub);
    return text(ua + ub);
  case kSeed:
    CommandMemory().GeneratorState = static_cast<int32_t>(static_cast<uint32_t>(ua));
    return std::to_wstring(CommandMemory().GeneratorState);
  case kRandom: {
    TCommandMemory& generator = CommandMemory();
    // The product and sum wrap in 32 bits, and r can be negative. With multiplier 5, increment 3
    // and state 7, r is 38; for an operand of 10 the result is 8, and the next call starts from
    // state 38.
    const int32_t r = static_cast<int32_t>(generator.GeneratorMultiplier * static_cast<uint32_t>(generator.GeneratorState) +
                                           generator.GeneratorIncrement);
    generator.GeneratorState = r % kRandomStateModulus;
    // The state has moved on by now, so a call with 0 gives no result but still uses up one step
    // of the sequence.
    if (*a == 0) return std::nullopt;
    // The remainder is taken in 64 bits, because the smallest 32-bit value with -1 would overflow.
    return std::to_wstring(int64_t(r) % *a);
  }
  default: return std::nullopt;
  }
}

void CmdMathematics(const TCall& call) {
  // Without a result the command still runs: codes 13 and 14 set the generator.
  const std::wstring resultParam = call.Param(4);
  const bool hasResult = !resultParam.empty();
  const std::wstring name = UpperCase(VariableNameOf(resultParam));
  const std::wstring phase = call.Flow.CurrentCommand + L" Action";
  // The variable exists from here on, even if the calculation fails.
  if (hasResult && !IsVariableDefined(name)) SetVariable(name, L"", phase);

  const std::wstring first = ExpandVariables(call.Param(1));
  const std::wstring second = ExpandVariables(call.Param(2));
  std::optional<std::wstring> result;
  std::optional<int64_t> code = ReadInteger(call.Param(3));
  if (code && *code >= kAdd && *code <= kRandom) {
    // Only a point selects the decimal path. An exponent alone, as in 1E5, does not, and neither
    // does a point with the codes above kDivide.
    if (*code <= kDivide && (first.find(L'.') != std::wstring::npos || second.find(L'.') != std::wstring::npos)) {
      std::optional<double> a = ReadDecimal(first), b = ReadDecimal(second);
      if (a && b) result = DecimalResult(*code, *a, *b);
    } else {
      result = IntegerResult(*code, first, second);
    }
  }
  if (hasResult) SetVariableGuarded(name, result.value_or(L""), phase);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Mathematics", CmdMathematics, {Optional(4)}, TCheckRule::kResultUnlessInPlace},
};

const TCommandFamily kFamily(kCommands);

} // namespace
