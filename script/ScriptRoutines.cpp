#include "script/ScriptRoutines.h"

#include <limits>

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"

namespace {

constexpr int kVersionParts = 4;

uint64_t LeadingNumber(const std::wstring& part) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < part.size() && (part[i] == L' ' || part[i] == L'\t')) ++i;
  for (; i < part.size() && part[i] >= L'0' && part[i] <= L'9'; ++i) {
    unsigned digit = part[i] - L'0';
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

std::wstring PackGuid(const std::wstring& guid) {
  std::wstring plain;
  for (wchar_t c : guid)
    if (c != L'{' && c != L'}') plain += c;
  std::wstring groups[5];
  int g = 0;
  for (wchar_t c : plain) {
    if (c == L'-') {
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

std::wstring GetStarRefName(const std::wstring& reference, bool wholeName) {
  size_t star = reference.find(L'*');
  if (star == std::wstring::npos) return {};
  std::wstring name = reference.substr(0, star);
  if (wholeName) return name;
  std::wstring file = FileNameOf(name);
  size_t dot = file.find_last_of(L'.');
  return dot == std::wstring::npos ? file : file.substr(0, dot);
}

int GetStarRefNumber(const std::wstring& reference) {
  size_t star = reference.find(L'*');
  int32_t value = 0;
  if (star == std::wstring::npos || !TryStrToInt(reference.substr(star + 1), value)) return 0;
  return value;
}

bool IsLegalFileName(const std::wstring& path) {
  return FileNameOf(path).find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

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

bool TryStrToInt(const std::wstring& text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == L' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  int base = 10;
  if (i < text.size() && text[i] == L'$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                : base == 16 && c >= L'a' && c <= L'f' ? c - L'a' + 10
                : base == 16 && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                        : -1;
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    // Hex literals may use the full 32-bit pattern; decimals must fit.
    if (magnitude > (base == 16 ? int64_t(0xFFFFFFFF) : int64_t(2147483648LL))) return false;
  }
  if (base == 16 && !negative) {
    value = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    return true;
  }
  int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<int32_t>::max() || signedValue < std::numeric_limits<int32_t>::min())
    return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}
