#pragma once
// The numbers of a progress report: the percentage of a position within its
// range and the scaling of large ranges for the 32-bit controls.
#include <cstdint>
#include <optional>
#include <string>

// (progress - minimum) * 100 / (maximum - minimum), clamped to 0..100;
// nothing for an empty range.
std::optional<int64_t> ProgressPercent(int64_t progress, int64_t maximum, int64_t minimum);

struct TProgressRange {
  int64_t Progress = 0, Maximum = 0, Minimum = 0;
};
// Divides all three by 1024 while the maximum does not fit a 32-bit control.
TProgressRange ScaleProgressRange(TProgressRange range);

// A decimal whole number, all of the text.
bool ParseInt64(const std::wstring& text, int64_t& value);
// A percentage text for a bar: clamped to 0..100; 100 when it is no whole number.
int PercentForBar(const std::wstring& text);
