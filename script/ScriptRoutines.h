#pragma once
// Routines many command bodies share: dotted versions, packed GUIDs, star
// references, legal file names, splitting, the backdrop setting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Takes the next dotted part off text. A part that is not a plain number
// counts by its leading digits (0 when there are none) and a huge one
// saturates, so versions read from files or the registry never end a run.
uint64_t TakeVersionPart(std::wstring& text);
bool IsVersionNewer(const std::wstring& a, const std::wstring& b);

std::wstring PackGuid(const std::wstring& guid);

std::wstring GetStarRefName(const std::wstring& reference, bool wholeName);
// The number after the first "*" of a star reference (a source reference, an
// include marker): decimal digits from 0 to one below the 32-bit maximum;
// empty when damaged. GetStarRefNumber reads a damaged one as 0.
std::optional<int32_t> StarRefNumber(std::wstring_view reference);
int GetStarRefNumber(const std::wstring& reference);

bool IsLegalFileName(const std::wstring& path);
void SplitAtSeparator(const std::wstring& text, const std::wstring& separator, std::wstring& before,
                      std::wstring& after);
bool IsMicaRequested();

// Strict integer conversion as the script's numbers use it: optional sign,
// decimal digits or "$"/"0x" hex, within 32 bits. False when not a number.
bool TryStrToInt(const std::wstring& text, int32_t& value);
// The same rules for a BITS-wide signed number (32 or 64); empty when not a number.
std::optional<int64_t> ParseScriptInteger(const std::wstring& text, unsigned bits);
// A decimal number (optional sign, at most nine digits) where a command takes
// nothing else; raises EEngineError naming the text, which ends the run.
int32_t DecimalParamOrRaise(const std::wstring& text);
