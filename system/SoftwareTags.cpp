/*
 * Renders one software identity as XML and keeps it as two files with the same bytes, one in the
 * target folder and one under the creator's id in the shared data folder. Writing and deleting run
 * the same folder check and derive the same pair of paths, so a removal finds the files only when
 * it gets the id, title and folders the install used. Company and version shape just the contents.
 */
#include "system/SoftwareTags.h"

#include <windows.h>

#include <pugixml.hpp>

#include <array>

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Utf8Text.h"

namespace {

constexpr const wchar_t* kSwidNamespace = L"http://standards.iso.org/iso/19770/-2/2009/schema.xsd";
constexpr const wchar_t* kSignatureNamespace = L"http://www.w3.org/2000/09/xmldsig#";
constexpr const wchar_t* kSchemaInstanceNamespace = L"http://www.w3.org/2001/XMLSchema-instance";
constexpr const wchar_t* kTagExtension = L".swidtag";

// The next dotted part of a version as a number; missing or odd parts are 0.
long TakeVersionPart(std::wstring& rest) {
  // REST is consumed from the left: "3.1" gives 3, then 1 with REST emptied, and further calls
  // find an empty part and give 0.
  size_t dot = rest.find(L'.');
  std::wstring part = rest.substr(0, dot);
  rest = dot == std::wstring::npos ? std::wstring() : rest.substr(dot + 1);
  wchar_t* end = nullptr;
  long value = std::wcstol(part.c_str(), &end, 10);
  // The whole part must be digits for wcstol: "7b" stops at the "b" and counts as 0, not 7.
  return end && *end == L'\0' ? value : 0;
}

void AddText(pugi::xml_node parent, const wchar_t* name, const std::wstring& text) {
  parent.append_child(name).text().set(text.c_str());
}

void AddCreator(pugi::xml_node root, const wchar_t* name, const TSwidTag& tag) {
  pugi::xml_node node = root.append_child(name);
  AddText(node, L"swid:name", tag.Company);
  AddText(node, L"swid:regid", tag.RegId);
}

// Both tag folders exist (they are made when missing).
bool TagFoldersReady(const TSwidTag& tag) {
  if (tag.RegId.empty() || tag.TargetFolder.empty() || tag.CommonAppDataFolder.empty()) return false;
  std::wstring common = AddTrailingBackslash(tag.CommonAppDataFolder) + tag.RegId + L"\\";
  // A removal passes through here too and may create a folder; DeleteSwidTags takes it away again
  // when it is empty.
  for (const std::wstring& folder : {AddTrailingBackslash(tag.TargetFolder), common}) {
    try {
      ForceDirectoriesLong(folder);
    } catch (const std::exception&) {
      return false;
    }
    if (!IsExistingFolder(folder)) return false;
  }
  return true;
}

std::array<std::wstring, 2> TagFiles(const TSwidTag& tag) {
  std::wstring name = SwidTagFileName(tag);
  return {AddTrailingBackslash(tag.TargetFolder) + name,
          AddTrailingBackslash(tag.CommonAppDataFolder) + tag.RegId + L"\\" + name};
}

} // namespace

std::wstring SwidTagFileName(const TSwidTag& tag) { return tag.RegId + L"_" + tag.Title + kTagExtension; }

std::string SwidTagText(const TSwidTag& tag) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute(L"version") = L"1.0";
  declaration.append_attribute(L"encoding") = L"UTF-8";
  declaration.append_attribute(L"standalone") = L"yes";
  pugi::xml_node root = document.append_child(L"swid:software_identification_tag");
  root.append_attribute(L"xmlns:ds") = kSignatureNamespace;
  root.append_attribute(L"xmlns:swid") = kSwidNamespace;
  root.append_attribute(L"xmlns:xsi") = kSchemaInstanceNamespace;
  // The attribute holds a pair separated by a space: the namespace, then the schema file that
  // describes it.
  root.append_attribute(L"xsi:schemaLocation") =
      (std::wstring(kSwidNamespace) + L" software_identification_tag.xsd").c_str();
  AddText(root, L"swid:entitlement_required_indicator", tag.EntitlementRequired ? L"true" : L"false");
  AddText(root, L"swid:product_title", tag.Title);
  pugi::xml_node version = root.append_child(L"swid:product_version");
  AddText(version, L"swid:name", tag.Version);
  pugi::xml_node numeric = version.append_child(L"swid:numeric");
  // Works on a copy, since TakeVersionPart eats its argument; the full version text has already
  // gone into swid:name.
  std::wstring rest = tag.Version;
  for (const wchar_t* part : {L"swid:major", L"swid:minor", L"swid:build", L"swid:review"})
    AddText(numeric, part, std::to_wstring(TakeVersionPart(rest)));
  AddCreator(root, L"swid:software_creator", tag);
  AddCreator(root, L"swid:software_licensor", tag);
  pugi::xml_node id = root.append_child(L"swid:software_id");
  AddText(id, L"swid:unique_id", tag.Title);
  AddText(id, L"swid:tag_creator_regid", tag.RegId);
  AddCreator(root, L"swid:tag_creator", tag);

  struct TTextWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
  } out;
  // No byte-order mark is written because format_write_bom is not among the flags. Elements
  // without text keep separate start and end tags.
  document.save(out, L"  ", pugi::format_indent | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
  const std::string& text = out.Text;
  std::string crlf;
  for (char c : text) {
    // pugixml ends its lines with a bare LF, so a CR goes in front of each one.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

void WriteSwidTags(const TSwidTag& tag) {
  if (!TagFoldersReady(tag)) return;
  std::string bytes = SwidTagText(tag);
  for (const auto& file : TagFiles(tag)) {
    DWORD error = 0;
    // The result is ignored on purpose of the loop: when one copy cannot be written, the other is
    // still tried.
    ReplaceFileContents(file, bytes, error);
  }
}

void DeleteSwidTags(const TSwidTag& tag) {
  if (!TagFoldersReady(tag)) return;
  // The files must go first, because RemoveDirectoryW refuses a folder that still holds anything;
  // other content therefore keeps its folder.
  for (const auto& file : TagFiles(tag)) DeleteFileW(file.c_str());
  RemoveDirectoryW(StripTrailingBackslash(AddTrailingBackslash(tag.CommonAppDataFolder) + tag.RegId).c_str());
  RemoveDirectoryW(StripTrailingBackslash(tag.TargetFolder).c_str());
}
