// Reads a setup written by tools/compose.py and dumps its script model as
// JSON, for tests/e2e/test_scriptdata.py to compare with what it composed.
// Run as a child by that test, with VEK_SCRIPTDUMP_SETUP and VEK_SCRIPTDUMP_OUT set.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "bootstrap/ScriptData.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"

namespace {

// Enough parameters per line for any fixture the e2e tests compose.
constexpr int kDumpedParams = 8;

// For a value that does not fit, Windows returns the size needed, which is 1024 or more here. Such
// a value comes back empty, just like an unset one, and never cut short.
std::wstring Env(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (char c : WideToUtf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // The cast matters where char is signed: the byte C3 would be negative there, count as below
      // 0x20 and be escaped.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape has six characters and a terminating zero, which fit in eight.
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json(const std::vector<std::wstring>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += Json(items[i]);
  }
  return out + "]";
}

// Disabled so that an ordinary test run passes it by; the parent has to ask for disabled tests and
// set both variables.
TEST(ComposedSetupChild, DISABLED_Dump) {
  std::wstring setup = Env(L"VEK_SCRIPTDUMP_SETUP"), target = Env(L"VEK_SCRIPTDUMP_OUT");
  ASSERT_FALSE(setup.empty() || target.empty()) << "run by tests/e2e/test_scriptdata.py";
  uint64_t end = FileImageEnd(setup);
  ASSERT_GT(end, 0u);
  // The appended data is first copied out beside the target, then read from that copy.
  std::wstring copy = target + L".data";
  ASSERT_TRUE(CopyFileTail(setup, end, copy));
  TSetupScript s;
  ReadScriptDataFile(copy, s);
  DeleteFileW(copy.c_str());
  // Must come before the parameters are read: ScriptLineParam searches ParameterStores, and at(0)
  // further down throws while that list is empty.
  AttachScriptStore(s);

  std::vector<std::wstring> params;
  std::string perLine = "[";
  for (int i = 0; i < s.LineCount(); ++i) {
    params.clear();
    // Parameters count from 1, since number 0 is the line's key. A fixed count keeps the rows
    // equally long.
    for (int n = 1; n <= kDumpedParams; ++n) params.push_back(ScriptLineParam(s.ParameterStores, s.LineKeys[i], n));
    if (i) perLine += ',';
    perLine += Json(params);
  }
  perLine += "]";
  std::vector<std::wstring> descrambled;
  // Names and values alternate, so the step is two. Writing i + 1 < size skips a last name without
  // a value and stays correct for an empty list, where size - 1 would wrap around.
  for (size_t i = 0; i + 1 < s.ProtectedValues.size(); i += 2)
    descrambled.push_back(DescrambleValue(ProtectedValueLookup(s.ProtectedValues[i], s.ProtectedValues)));

  // The first member has no comma in front and each later one brings its own. The parent finds
  // members by these names, so a renamed one has to change there too.
  std::string out = "{";
  out += "\"CommandNames\":" + Json(s.CommandNames.Items());
  out += ",\"LineKeys\":" + Json(s.LineKeys.Items());
  out += ",\"LineFlags\":" + Json(s.LineFlags.Items());
  out += ",\"MediaFolders\":" + Json(s.MediaFolders.Items());
  out += ",\"SourceRefs\":" + Json(s.SourceRefs.Items());
  out += ",\"IncludeMarkers\":" + Json(s.IncludeMarkers.Items());
  out += ",\"Store\":" + Json(s.ParameterStores.at(0)->Items());
  out += ",\"Params\":" + perLine;
  out += ",\"ProductCode\":" + Json(s.ProductCode);
  out += ",\"Title\":" + Json(s.Title);
  out += ",\"PluginCommands\":" + Json(s.PluginCommands.Items());
  out += ",\"Publisher\":" + Json(s.Publisher);
  out += ",\"Contact\":" + Json(s.Contact);
  out += ",\"HelpLink\":" + Json(s.HelpLink);
  out += ",\"UpdateInfoUrl\":" + Json(s.UpdateInfoUrl);
  out += ",\"Comments\":" + Json(s.Comments);
  out += ",\"Version\":" + Json(s.Version);
  out += ",\"ProtectedValues\":" + Json(s.ProtectedValues);
  out += ",\"Descrambled\":" + Json(descrambled);
  out += ",\"BuildMode\":" + std::to_string(s.BuildMode);
  out += ",\"ComponentSizes\":" + Json(s.ComponentSizes);
  out += ",\"RevisionCode\":" + Json(s.RevisionCode);
  out += ",\"WebMediaFiles\":" + Json(s.WebMediaFiles.Items());
  // The std::string is needed because two character pointers cannot be added, and the parentheses
  // because + binds tighter than the conditional.
  out += std::string(",\"OfferLanguageDialog\":") + (s.OfferLanguageDialog ? "true" : "false");
  out += ",\"DefaultLanguage\":" + Json(s.DefaultLanguage);
  out += ",\"CommandHeaders\":" + Json(s.CommandHeaders.Items());
  out += ",\"CompilerVariables\":" + Json(s.CompilerVariables.Items());
  out += ",\"CodePage\":" + std::to_string(s.CodePage);
  out += ",\"TotalSize\":" + std::to_string(s.TotalSize);
  out += ",\"FileGroups\":" + Json(s.FileGroups.Items());
  out += ",\"LocalizationPrecedence\":" + Json(s.LocalizationPrecedence);
  out += std::string(",\"CloakDialogLoader\":") + (s.CloakDialogLoader ? "true" : "false");
  out += "}";
  // fclose runs on leaving the test, and is not called when the file could not be opened. Binary
  // mode keeps the C library from changing line ends.
  std::unique_ptr<FILE, int (*)(FILE*)> f(_wfopen(target.c_str(), L"wb"), fclose);
  ASSERT_TRUE(f);
  fwrite(out.data(), 1, out.size(), f.get());
}

} // namespace
