/*
 * Turns text met in a script, such as versions, GUIDs, star references and numbers, into values
 * that commands can use. Version comparison takes both texts apart piece by piece, and the number
 * readers check each digit against a limit before multiplying, so no sum wraps. Damaged text gives
 * a fallback or an empty result; only DecimalParamOrRaise throws for it. Nothing is kept between
 * calls, and only IsMicaRequested looks beyond its arguments, at a variable.
 */
#include "script/ScriptRoutines.h"

#include <limits>
#include <optional>

#include "foundation/Errors.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/SetupScript.h"

namespace {

constexpr int kVersionParts = 4;

uint64_t LeadingNumber(const std::wstring& part) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < part.size() && (part[i] == L' ' || part[i] == L'\t')) ++i;
  for (; i < part.size() && part[i] >= L'0' && part[i] <= L'9'; ++i) {
    unsigned digit = part[i] - L'0';
    // Tested before the multiplication, since an unsigned overflow would wrap to a small number
    // and make a huge version look old.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t at = path.find_last_of(L"\\:");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

} // namespace

// Cuts the part and its dot off TEXT: 10.2.3 returns 10 and leaves 2.3. The last part leaves TEXT
// empty, and from then on the answer is 0.
uint64_t TakeVersionPart(std::wstring& text) {
  if (text.empty()) return 0;
  size_t dot = text.find(L'.');
  std::wstring part = dot == std::wstring::npos ? text : text.substr(0, dot);
  text = dot == std::wstring::npos ? std::wstring() : text.substr(dot + 1);
  return LeadingNumber(part);
}

bool IsVersionNewer(const std::wstring& a, const std::wstring& b) {
  std::wstring restA = a, restB = b;
  for (int i = 0; i < kVersionParts; ++i) {
    uint64_t partA = TakeVersionPart(restA), partB = TakeVersionPart(restB);
    if (partA != partB) return partA > partB;
  }
  return false;
}

// Reverses the first three groups whole and swaps the characters of each pair in the last two,
// dropping braces and dashes: 12345678-9ABC-DEF0-1234-56789ABCDEF0 becomes
// 87654321CBA90FED21436587A9CBED0F.
std::wstring PackGuid(const std::wstring& guid) {
  std::wstring plain;
  for (wchar_t c : guid)
    if (c != L'{' && c != L'}') plain += c;
  std::wstring groups[5];
  int g = 0;
  for (wchar_t c : plain) {
    if (c == L'-') {
      // A fifth dash stops the reading, which keeps g within the five groups.
      if (++g >= 5) break;
    } else {
      groups[g] += c;
    }
  }
  std::wstring packed;
  for (int i = 0; i < 3; ++i) packed.append(groups[i].rbegin(), groups[i].rend());
  for (int i = 3; i < 5; ++i)
    for (size_t k = 0; k < groups[i].size(); k += 2) {
      if (k + 1 < groups[i].size()) packed += groups[i][k + 1];
      packed += groups[i][k];
    }
  return packed;
}

// For C:\src\app.txt*12 the whole name is C:\src\app.txt and the short one is app.
std::wstring GetStarRefName(const std::wstring& reference, bool wholeName) {
  size_t star = reference.find(L'*');
  if (star == std::wstring::npos) return {};
  std::wstring name = reference.substr(0, star);
  if (wholeName) return name;
  std::wstring file = FileNameOf(name);
  size_t dot = file.find_last_of(L'.');
  return dot == std::wstring::npos ? file : file.substr(0, dot);
}

std::optional<int32_t> StarRefNumber(std::wstring_view reference) {
  size_t star = reference.find(L'*');
  if (star == std::wstring_view::npos || star + 1 == reference.size()) return std::nullopt;
  // One below the 32-bit maximum: a line number is shown one higher.
  constexpr int32_t kLimit = std::numeric_limits<int32_t>::max() - 1;
  int32_t value = 0;
  for (size_t i = star + 1; i < reference.size(); ++i) {
    wchar_t c = reference[i];
    if (c < L'0' || c > L'9') return std::nullopt;
    int digit = c - L'0';
    if (value > (kLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

int GetStarRefNumber(const std::wstring& reference) { return StarRefNumber(reference).value_or(0); }

bool IsLegalFileName(const std::wstring& path) {
  return FileNameOf(path).find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

// Splits at the first match only. BEFORE must not be TEXT itself, because TEXT is read again after
// BEFORE is written.
void SplitAtSeparator(const std::wstring& text, const std::wstring& separator, std::wstring& before,
                      std::wstring& after) {
  size_t at = separator.empty() ? std::wstring::npos : text.find(separator);
  if (at == std::wstring::npos) {
    before = text;
    after.clear();
    return;
  }
  before = text.substr(0, at);
  after = text.substr(at + separator.size());
}

bool IsMicaRequested() {
  std::wstring mica = UpperCase(GetVariable(L"MICA"));
  return mica == L"TRUE" || mica == L"MICA" || mica == L"AUTO" || mica == L"UNTINTED" || mica == L"ACRYLIC";
}

std::optional<int64_t> ParseScriptInteger(const std::wstring& text, unsigned bits) {
  size_t i = 0;
  while (i < text.size() && text[i] == L' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  unsigned base = 10;
  if (i < text.size() && text[i] == L'$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  // Hex literals may use the full bit pattern; everything else must fit signed.
  const uint64_t signLimit = uint64_t(1) << (bits - 1);
  const uint64_t patternLimit = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << bits) - 1;
  // At 32 bits a negative number may reach 2147483648, one more than a positive one, and hex
  // without a minus may reach 4294967295.
  const uint64_t limit = base == 16 && !negative ? patternLimit : signLimit;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    unsigned digit = c >= L'0' && c <= L'9'                  ? unsigned(c - L'0')
                     : base == 16 && c >= L'a' && c <= L'f' ? unsigned(c - L'a' + 10)
                     : base == 16 && c >= L'A' && c <= L'F' ? unsigned(c - L'A' + 10)
                                                            : base;
    if (digit >= base) return std::nullopt;
    if (magnitude > (limit - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
  if (negative) return static_cast<int64_t>(uint64_t(0) - magnitude);
  // At 32 bits the top bit becomes the sign: $FFFFFFFF gives -1.
  if (base == 16)
    return bits >= 64 ? static_cast<int64_t>(magnitude) : static_cast<int64_t>(static_cast<int32_t>(magnitude));
  if (magnitude > signLimit - 1) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

bool TryStrToInt(const std::wstring& text, int32_t& value) {
  std::optional<int64_t> parsed = ParseScriptInteger(text, 32);
  if (!parsed) return false;
  value = static_cast<int32_t>(*parsed);
  return true;
}

// Stricter than ParseScriptInteger: leading spaces and hex are refused, and so is a tenth digit
// even when the first is a zero.
int32_t DecimalParamOrRaise(const std::wstring& text) {
  constexpr size_t kMaxDigits = 9; // always within 32 bits
  const size_t start = (!text.empty() && (text[0] == L'-' || text[0] == L'+')) ? 1 : 0;
  if (text.size() == start || text.size() - start > kMaxDigits ||
      text.find_first_not_of(L"0123456789", start) != std::wstring::npos)
    throw EEngineError(L"'" + text + L"' is not a valid integer value");
  return std::stoi(text);
}
