#pragma once
// Small stateless queries of the running system for the predefined variables
// and the system-query commands. None raises: each returns its neutral value
// (false, empty, 0 or -1) on failure.
#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>

// Windows version (the manifest lets GetVersionExW report the true build).
bool IsServerWindows();
bool IsWindows11();
bool IsWindows81Update1();
bool IsTenTwoOrLater();
bool IsTenThreeOrLater();
bool IsTenFourOrLater();
bool IsTenFiveOrLater();
bool IsTenSixOrLater();
bool IsTenSevenOrLater();
bool IsTenEightOrLater();
bool IsTenNineOrLater();
bool IsTenTenOrLater();
bool IsTenElevenOrLater();
bool IsTenTwelveOrLater();
bool IsTenThirteenOrLater();
bool IsServerThirteenOrLater();
bool IsTenFourteenOrLater();
bool IsElevenOrLater();
bool IsEleven22OrLater();
bool IsEleven23OrLater();
bool IsEleven24OrLater();
bool IsEleven25OrLater();

// Processor: "X86", "IA64", "AMD64", "ARM64" or "UNKNOWN".
void GetCpuArchitecture(std::wstring& text);
std::wstring CpuArchitectureName(WORD processorArchitecture);

// kind 0: memory load in percent; 1..6: total/available physical, page file,
// virtual memory in MB (halves rounded to even); other kinds: -1.
int64_t GetMemoryStatusMB(int kind);
int64_t BytesToMegabytesRounded(uint64_t bytes);

void GetInternetExplorerVersion(std::wstring& text);
void QueryDarkMode(std::wstring& text);
void QueryMicaAvailable(std::wstring& text);
bool IsGlassCompositionEnabled();

bool IsSolidStateDrive(const std::wstring& path);
uint64_t GetFileSizeLongPath(const std::wstring& path);
// The file's last-write time as date (dateFlag) or time text, in the script's
// DATESEPARATOR/TIMESEPARATOR/DATEFORMAT/TIMEFORMAT settings.
void FormatFileDateTime(const std::wstring& path, bool dateFlag, std::wstring& text);
// Delphi-style date/time pictures (d, mm, yyyy, hh, nn, ss, am/pm, "/", ":").
std::wstring FormatDateTimeText(const std::wstring& format, const SYSTEMTIME& time, wchar_t dateSeparator,
                                wchar_t timeSeparator);

void GetEnvironmentBlockText(std::wstring& text);
void ExpandEnvironmentText(const std::wstring& text, std::wstring& expanded);

void NewGuidText(std::wstring& text);
std::wstring NewGuidTextUpper();

bool IsProcessRunning(const std::wstring& name);
DWORD FindProcessIdByName(const std::wstring& name);
// dwCurrentState (1..7), -1 when the manager, the service or the query fails.
int GetServiceState(const std::wstring& computer, const std::wstring& serviceName);

void VariantToCommaText(const VARIANT& value, std::wstring& text);
void FieldValueToText(const VARIANT& value, std::wstring& text);
