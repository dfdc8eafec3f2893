#include "native/UndoLog.h"

#include "foundation/Utf8Text.h"

ENativeLogError::ENativeLogError(const std::wstring& message)
    : std::runtime_error(WideToUtf8Lenient(message)), message_(message) {}

std::wstring RegistryRootItem(HKEY, const std::wstring&) { return {}; }
std::wstring RegistryUndoData(HKEY, const std::wstring&, const std::wstring&, const std::wstring&,
                              const std::wstring&, const std::wstring&) {
  return {};
}
std::wstring EnvironmentUndoData(HKEY, const std::wstring&, const std::wstring&, const std::wstring&,
                                 const std::wstring&, bool, const std::wstring&) {
  return {};
}
std::wstring IniUndoData(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) {
  return {};
}
std::wstring OdbcDriverUndoData(const std::wstring&, const std::wstring&, const std::wstring&) { return {}; }
std::wstring OdbcDsnUndoData(const std::wstring&, const std::wstring&, bool) { return {}; }
std::wstring SaveOldFile(const std::wstring&, const std::wstring&) { return {}; }
std::wstring SaveOldRegistryValue(const std::wstring&, HKEY, const std::wstring&, const std::wstring&,
                                  const std::wstring&) {
  return {};
}
std::wstring SaveOldIniValue(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) {
  return {};
}

TNativeUndoLog::TNativeUndoLog() = default;
void TNativeUndoLog::Reset() {}
void TNativeUndoLog::SetDefaultBaseProvider(std::function<std::wstring()> provider) {
  defaultBase_ = std::move(provider);
}
std::wstring TNativeUndoLog::DefaultBase() const { return {}; }
std::wstring TNativeUndoLog::GetNativeLogBase() const { return {}; }
void TNativeUndoLog::Record(const std::wstring&, const std::wstring&) {}
void TNativeUndoLog::DropLast() {}
std::wstring TNativeUndoLog::Flush(const std::wstring&) { return {}; }
bool TNativeUndoLog::Logging() const { return true; }
std::wstring TNativeUndoLog::SavedFolderOf(const std::wstring& base) { return base + L".native.saved\\"; }
void TNativeUndoLog::BeginGroup() {}
void TNativeUndoLog::CommitGroup() {}
void TNativeUndoLog::EndGroup() {}
void TNativeUndoLog::Load() {}
void TNativeUndoLog::Save() {}
void TNativeUndoLog::MarkDone(const std::wstring&, int64_t) {}

TNativeUndoLog& NativeUndoLog() {
  static TNativeUndoLog log;
  return log;
}

void RecordNativeUndo(const std::wstring& operation, const std::wstring& data) {
  NativeUndoLog().Record(operation, data);
}
void DropLastNativeUndo() { NativeUndoLog().DropLast(); }
std::wstring GetNativeLogBase() { return NativeUndoLog().GetNativeLogBase(); }
std::wstring FlushNativeUndoEntries(const std::wstring& base) { return NativeUndoLog().Flush(base); }
bool CheckNativeLogFiles(const std::wstring&, bool) { return false; }
bool NativeLogsExistAt(const std::wstring&) { return false; }
void LoadNativeLogs() { NativeUndoLog().Load(); }
void SaveNativeLogs() { NativeUndoLog().Save(); }
TUndoLists ReadNativeLogFiles(const std::wstring&) { return {}; }
void TrimNativeLogFiles(const std::wstring&) {}
