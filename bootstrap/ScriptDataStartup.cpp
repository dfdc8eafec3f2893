/*
 * Binds the start-up to the script reader, the process-wide script model and the message table.
 * The offset and length from LocateScriptData give the range the caller maps, ReadScriptData fills
 * the model from that view, and the remaining calls work on the model so filled.
 */
#include "bootstrap/ScriptDataStartup.h"

#include <windows.h>

#include "foundation/RunContext.h"
#include "bootstrap/ScriptData.h"
#include "foundation/EngineMessages.h"

namespace {

constexpr const wchar_t* kLanguageCopyName = L"lang.loc";

uint64_t SizeOfFile(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // A size of 0 can never exceed an image end, so an unreadable file ends up as "no script data".
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

bool LocateScriptData(const std::wstring& exePath, uint64_t& offset, uint64_t& length) {
  // The running engine's own headers say where its image ends.
  uint64_t end = ModuleImageEnd(GetModuleHandleW(nullptr));
  if (end == 0) end = FileImageEnd(exePath);
  uint64_t size = SizeOfFile(exePath);
  // With an image end of 1000 and a file of 1500 bytes, offset is 1000 and length 500; on false
  // both stay untouched.
  if (end == 0 || size <= end) return false;
  offset = end;
  length = size - end;
  return true;
}

void ReadScriptData(TFileRangeView& data, const std::wstring& copyTarget) {
  TSetupScript& script = SetupScript();
  ReadScriptData(data, copyTarget, script);
  // Copied after the read, because the reader clears the model before filling it.
  MessageContext().OwnLanguage = script.DefaultLanguage;
  MessageContext().LocalizationPrecedence = script.LocalizationPrecedence;
}

void AddScriptParameterStore() { AttachScriptStore(SetupScript()); }

void FreeScriptLists() { SetupScript().FreeLines(); }

std::wstring CompilerVariableText(const std::wstring& name) {
  // Accepts the name as scripts write it, between two "#".
  std::wstring bare = name;
  // "#NAME#" becomes "NAME"; a lone "#" is too short for the test and stays as it is.
  if (bare.size() >= 2 && bare.front() == L'#' && bare.back() == L'#') bare = bare.substr(1, bare.size() - 2);
  return GetCompilerVariable(bare);
}

void LoadLibraryLanguageFile(const std::wstring& libraryPath, const std::wstring& folder) {
  LoadAppendedLanguageFile(libraryPath, folder + kLanguageCopyName);
}
