#include "foundation/ProgressArithmetic.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>

namespace {

constexpr uint32_t kFullPercent = 100;
// Progress controls take 32-bit signed positions.
constexpr int64_t kControlLimit = int64_t{1} << 31;
constexpr int64_t kScaleDivisor = 1024;

} // namespace

namespace {

// A 64-bit value times a small factor, exactly, in two 64-bit halves: the
// 32-bit build has no 128-bit integers.
struct TWide {
  uint64_t High, Low;
};

TWide Times(uint64_t value, uint32_t factor) {
  constexpr uint64_t kLowMask = 0xFFFFFFFFu;
  uint64_t low = (value & kLowMask) * factor;
  uint64_t high = (value >> 32) * factor;
  uint64_t sum = low + (high << 32);
  return {(high >> 32) + (sum < low ? 1 : 0), sum};
}

bool NotAbove(TWide a, TWide b) { return a.High < b.High || (a.High == b.High && a.Low <= b.Low); }

// floor(distance * 100 / range) for 0 < distance < range. Every progress
// report comes here: one division while the product fits 64 bits, else a
// halving search over the wide products.
int64_t PercentWithin(uint64_t distance, uint64_t range) {
  if (distance <= UINT64_MAX / kFullPercent) return static_cast<int64_t>(distance * kFullPercent / range);
  TWide scaled = Times(distance, kFullPercent);
  // range * fits <= scaled < range * above
  uint32_t fits = 0, above = kFullPercent;
  while (above - fits > 1) {
    uint32_t middle = (fits + above) / 2;
    if (NotAbove(Times(range, middle), scaled))
      fits = middle;
    else
      above = middle;
  }
  return fits;
}

} // namespace

std::optional<int64_t> ProgressPercent(int64_t progress, int64_t maximum, int64_t minimum) {
  if (maximum == minimum) return std::nullopt;
  // A range given from high to low counts the other way.
  bool rising = maximum > minimum;
  if (rising ? progress <= minimum : progress >= minimum) return 0;
  if (rising ? progress >= maximum : progress <= maximum) return kFullPercent;
  // The differences fit 64 bits unsigned even when the signed ones would not.
  uint64_t distance = rising ? static_cast<uint64_t>(progress) - static_cast<uint64_t>(minimum)
                             : static_cast<uint64_t>(minimum) - static_cast<uint64_t>(progress);
  uint64_t range = rising ? static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum)
                          : static_cast<uint64_t>(minimum) - static_cast<uint64_t>(maximum);
  return PercentWithin(distance, range);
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
  return static_cast<int>(std::clamp<int64_t>(value, 0, int64_t{kFullPercent}));
}
