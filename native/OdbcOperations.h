#pragma once
// The ODBC operations of the native engine: Install ODBC Driver copies the
// driver's files (each with its own record) and registers the driver with
// its usage count; Create ODBC DSN has the driver's setup library add a data
// source. Attribute texts never reach a log line or a question with their
// secrets in clear.
#include <string>
#include <utility>
#include <vector>

class TNativeThread;

// The NAME=VALUE lines of an attribute text ("$NEWLINE$" in any case is a
// line break too); lines without "=" are left out.
std::vector<std::pair<std::wstring, std::wstring>> SplitNameValueLines(const std::wstring& text);
// TEXT with the value of every secret item (PWD, PASSWORD...) masked; items
// end at a line break, a NUL or ";".
std::wstring MaskSecretAttributes(const std::wstring& text);

bool IsOdbcOperation(const std::wstring& command);
bool ExecuteOdbcOperation(TNativeThread& thread, const std::wstring& command, const std::vector<std::wstring>& items);
