#include "foundation/ProgressArithmetic.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace {

constexpr int64_t kFullPercent = 100;
// Progress controls take 32-bit signed positions.
constexpr int64_t kControlLimit = int64_t{1} << 31;
constexpr int64_t kScaleDivisor = 1024;

} // namespace

std::optional<int64_t> ProgressPercent(int64_t progress, int64_t maximum, int64_t minimum) {
  if (maximum == minimum) return std::nullopt;
  // Wide enough that no 64-bit position overflows on the way.
  __int128 percent = (static_cast<__int128>(progress) - minimum) * kFullPercent /
                     (static_cast<__int128>(maximum) - minimum);
  return static_cast<int64_t>(std::clamp<__int128>(percent, 0, kFullPercent));
}

TProgressRange ScaleProgressRange(TProgressRange range) {
  while (range.Maximum >= kControlLimit) {
    range.Progress /= kScaleDivisor;
    range.Maximum /= kScaleDivisor;
    range.Minimum /= kScaleDivisor;
  }
  return range;
}

bool ParseInt64(const std::wstring& text, int64_t& value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  errno = 0;
  long long parsed = wcstoll(text.c_str(), &end, 10);
  if (errno || *end) return false;
  value = parsed;
  return true;
}

int PercentForBar(const std::wstring& text) {
  int64_t value = 0;
  if (!ParseInt64(text, value)) return static_cast<int>(kFullPercent);
  return static_cast<int>(std::clamp<int64_t>(value, 0, kFullPercent));
}
