// "Get INI File Settings", "Get XML File Settings", "Evaluate XPath Query"
// and "Edit XML File": immediate reads and edits, not recorded operations.
#include <windows.h>

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "system/SetupLog.h"

namespace {

// Most values fit the first read; a longer one is read again with more room.
constexpr DWORD kIniFirstBufferChars = 26000;
// Joins several results into one text, and stands for the line breaks inside element text read by
// "Get XML File Settings".
const std::wstring kNewlineMarker = L"$NEWLINE$";
// The space after the second dot is part of the file name: the first backup of "a.xml" is
// "a.xml.backup. 0".
const std::wstring kBackupInfix = L".backup. ";
const std::wstring kLastErrorName = L"LASTERROR";

// Scripts pass these numbers as parameters, so existing values must not be renumbered. The same
// holds for the two enums below.
enum TXmlOperation : int32_t { kOpSet = 0, kOpModify = 1, kOpAdd = 2, kOpDelete = 3, kOpRemoveAttributes = 4 };
// SaveXmlFile tests only for kFormatIndented; the other two values both write the tree raw,
// without added layout.
enum TXmlOutputFormat : int32_t { kFormatAsStored = 0, kFormatFlat = 1, kFormatIndented = 2 };
enum TXPathOutput : int32_t { kOutXml = 0, kOutName = 1, kOutValue = 2, kOutText = 3 };

// The result has at least one entry, which is why callers use levels[0] without a check. An empty
// path gives one empty level, and "a\" gives "a" and an empty one.
std::vector<std::wstring> SplitLevels(const std::wstring& path, wchar_t separator) {
  std::vector<std::wstring> levels;
  size_t start = 0;
  for (;;) {
    size_t at = path.find(separator, start);
    levels.push_back(path.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) break;
    start = at + 1;
  }
  return levels;
}

// The search resumes behind the inserted text, so a replacement may contain what it replaces;
// WithCrLf depends on this when it turns LF into CR LF. The searched text must not be empty, since
// an empty one is found at every position and the loop would not end.
std::wstring ReplaceAll(std::wstring text, const std::wstring& what, const std::wstring& with) {
  for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// ---- INI ---------------------------------------------------------------------

// The profile function cuts a value that does not fit and says so only by
// filling the buffer; such a value is read again with twice the room.
std::wstring ReadIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  std::wstring buffer(kIniFirstBufferChars, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    DWORD got = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(), size, file.c_str());
    // A cut value returns size - 1. With 26000 characters of room that is 25999, the test fails
    // and the next try has 52000. A value of exactly 25999 characters looks the same and is simply
    // read twice. A missing key returns 0 and so gives an empty text.
    if (got + 1 < size) {
      buffer.resize(got);
      return buffer;
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

void CmdGetIniFileSettings(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring file = ExpandPathVariables(call.Param(2));
  const std::wstring section = ExpandPathVariables(call.Param(3));
  const std::wstring key = ExpandPathVariables(call.Param(4));
  std::wstring value;
  // Without a section or a key there is nothing to look up; the result variable is still set, to
  // an empty text.
  if (!section.empty() && !key.empty()) value = ReadIniValue(file, section, key);
  call.SetResult(call.Param(1), value);
}

// ---- XML files ---------------------------------------------------------------

// A failure the XML commands report instead of changing anything.
struct EXmlFailure {
  // The struct is not derived from std::exception, so a handler for that type does not catch it;
  // the XML commands list it separately.
  std::wstring Text;
};

// pugixml's own messages are ASCII.
std::wstring Widened(const char* text) { return std::wstring(text, text + strlen(text)); }

std::wstring SystemErrorText(DWORD code) { return L"Windows error " + std::to_wstring(code); }

// Carries the encoding and the byte order mark from LoadXmlFile to SaveXmlFile, so an edited file
// keeps both. The defaults apply to a new document until EditXmlFile sets the encoding.
struct TXmlFile {
  pugi::xml_document Doc;
  pugi::xml_encoding Encoding = pugi::encoding_utf8;
  bool ByteOrderMark = false;
};

// Only whitespace and one element at the top level make a document.
bool IsWholeDocument(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_element) ++elements;
    else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      // The fragment parse accepts stray text beside the element, so it has to be refused here.
      // Comments, declarations and the like are passed over.
      for (const wchar_t* c = node.value(); *c; ++c)
        if (*c != L' ' && *c != L'\t' && *c != L'\r' && *c != L'\n') return false;
    }
  }
  // No element at all is refused just like two of them.
  return elements == 1;
}

// False when the file does not exist; raises for a file that exists but
// cannot be read or parsed, so that it is never taken for a new document.
bool LoadXmlFile(const std::wstring& path, bool keepWhitespace, TXmlFile& xml) {
  // The generous share mode lets the file be read while another program has it open for writing or
  // deletion, as far as that program's own share mode permits.
  TUniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD code = GetLastError();
    // A missing folder counts as a missing file. Any other error means the file may well exist,
    // and treating it as absent would let an edit replace it with a new document.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw EXmlFailure{L"cannot open " + path + L" (" + SystemErrorText(code) + L")"};
  }
  LARGE_INTEGER size{};
  // The limit of 2147483647 bytes keeps the size within the DWORD that ReadFile takes.
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7FFFFFFF)
    throw EXmlFailure{L"cannot read " + path + L" (" + SystemErrorText(GetLastError()) + L")"};
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    throw EXmlFailure{L"cannot read " + path + L" (" + SystemErrorText(GetLastError()) + L")"};

  // Without line-end conversion CR LF stays in the text, so a file keeps its
  // line ends when it is written again. A fragment parse keeps what lies
  // beside the document element (its layout, and stray text or a second
  // element, which a document parse would drop without a word).
  unsigned options = (pugi::parse_full & ~pugi::parse_eol) | pugi::parse_fragment |
                     (keepWhitespace ? pugi::parse_ws_pcdata : 0);
  pugi::xml_parse_result result = xml.Doc.load_buffer(bytes.data(), bytes.size(), options);
  if (!result)
    throw EXmlFailure{L"cannot parse " + path + L": " + Widened(result.description()) + L" at byte " +
                      std::to_wstring(result.offset)};
  if (!IsWholeDocument(xml.Doc))
    throw EXmlFailure{L"cannot parse " + path + L": no single document element"};
  // This is the encoding pugixml actually used for the bytes, and SaveXmlFile writes with the same
  // one.
  xml.Encoding = result.encoding;
  // The parser drops the mark from the tree, so its presence is noted from the raw bytes: EF BB BF
  // for UTF-8, FF FE or FE FF for UTF-16.
  xml.ByteOrderMark = (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) ||
                      (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0));
  return true;
}

// Used for a new file only; an existing one keeps the encoding it was read with. Names compare in
// any case, and an empty name gives UTF-8.
pugi::xml_encoding EncodingForDeclaration(const std::wstring& name) {
  std::wstring upper = UpperCase(name);
  if (upper == L"UTF-16" || upper == L"UTF-16LE") return pugi::encoding_utf16_le;
  if (upper == L"ISO-8859-1" || upper == L"LATIN1") return pugi::encoding_latin1;
  return pugi::encoding_utf8;
}

// pugixml hands over its output in pieces. They are collected here, so the whole document is in
// memory before a file is created.
struct TByteWriter : pugi::xml_writer {
  std::string Bytes;
  void write(const void* data, size_t size) override { Bytes.append(static_cast<const char*>(data), size); }
};

// Written next to the file first and moved over it, so a failed write never
// leaves half a document.
void SaveXmlFile(const std::wstring& path, TXmlFile& xml, int32_t format) {
  // The flag only stops pugixml from adding a declaration of its own; one that is a node of the
  // tree is still written.
  unsigned flags = pugi::format_no_declaration | (format == kFormatIndented ? pugi::format_indent : pugi::format_raw);
  pugi::xml_encoding encoding = xml.Encoding;
  // UTF-16 output gets a mark in any case; other encodings get one only if the loaded file had it.
  if (encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be) flags |= pugi::format_write_bom;
  else if (xml.ByteOrderMark) flags |= pugi::format_write_bom;
  TByteWriter writer;
  xml.Doc.save(writer, L"  ", flags, encoding);

  // The same folder means the same volume, so the move below is a rename and not a copy.
  const std::wstring temp = path + L".vek-new";
  {
    // The inner block closes the handle before the move: the file is opened without sharing and
    // could not be renamed while open.
    TUniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
    if (!file) throw EXmlFailure{L"cannot write " + temp + L" (" + SystemErrorText(GetLastError()) + L")"};
    DWORD written = 0;
    if (!WriteFile(file.Get(), writer.Bytes.data(), static_cast<DWORD>(writer.Bytes.size()), &written, nullptr) ||
        written != writer.Bytes.size()) {
      // The error code is saved first because closing and deleting can overwrite it. The handle is
      // closed before the deletion, which would fail on the open file.
      DWORD code = GetLastError();
      file.Reset();
      DeleteFileW(temp.c_str());
      throw EXmlFailure{L"cannot write " + temp + L" (" + SystemErrorText(code) + L")"};
    }
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    throw EXmlFailure{L"cannot replace " + path + L" (" + SystemErrorText(code) + L")"};
  }
}

// Takes the first free number: with 0 and 1 present the copy becomes 2, and a gap left by a
// deleted backup is filled again. Earlier backups are never overwritten.
void BackUpFile(const std::wstring& path) {
  for (unsigned n = 0;; ++n) {
    std::wstring backup = path + kBackupInfix + std::to_wstring(n);
    if (GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    // TRUE makes the copy fail if the name was taken since the check above, instead of replacing
    // that file.
    if (!CopyFileW(path.c_str(), backup.c_str(), TRUE))
      throw EXmlFailure{L"cannot back up " + path + L" (" + SystemErrorText(GetLastError()) + L")"};
    return;
  }
}

bool IsElement(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

// The whole text below a node, in document order.
std::wstring NodeText(const pugi::xml_node& node) {
  // An XPath query can select a text node itself, which has no children to collect from. For an
  // element the pieces are joined without separators: <a>x<b>y</b>z</a> gives "xyz".
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  std::wstring text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
    else if (IsElement(child))
      text += NodeText(child);
  }
  return text;
}

// Replaces the element's own text; its child elements stay.
bool SetNodeText(pugi::xml_node node, const std::wstring& text) {
  // False tells the caller that nothing changed, which in the end decides whether the file is
  // written at all.
  if (NodeText(node) == text) return false;
  pugi::xml_node first;
  for (pugi::xml_node child = node.first_child(); child;) {
    // The next sibling is fetched before the child may be removed, since a removed node cannot
    // lead on to it.
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      // The first text node keeps its place and takes the new text, and later ones go: setting "x"
      // on a<b/>c leaves x<b/>. With no text node present, one is put before the child elements.
      if (!first) first = child;
      else node.remove_child(child);
    }
    child = next;
  }
  if (first)
    first.set_value(text.c_str());
  else
    node.prepend_child(pugi::node_pcdata).set_value(text.c_str());
  return true;
}

// CR LF is folded to LF first; otherwise an existing pair would become CR CR LF.
std::wstring WithCrLf(const std::wstring& text) { return ReplaceAll(ReplaceAll(text, L"\r\n", L"\n"), L"\n", L"\r\n"); }

// The pair is replaced first, so that one line break gives one marker and no CR is left over.
std::wstring TextWithMarkers(const std::wstring& text) {
  return ReplaceAll(ReplaceAll(text, L"\r\n", kNewlineMarker), L"\n", kNewlineMarker);
}

using TAttributeList = std::vector<std::pair<std::wstring, std::wstring>>;

// "name,value" items of a comma text, each entry expanded on its own.
TAttributeList ParseAttributes(const std::wstring& param) {
  // Names and values are split before they are expanded, so a comma inside a variable's value does
  // not start a new entry. An item without a second entry gets an empty value.
  TAttributeList list;
  for (const std::wstring& item : CommaTextToList(param)) {
    std::vector<std::wstring> entries = CommaTextToList(item);
    std::wstring name = entries.empty() ? L"" : ExpandVariables(entries[0]);
    std::wstring value = entries.size() < 2 ? L"" : ExpandVariables(entries[1]);
    list.emplace_back(std::move(name), std::move(value));
  }
  return list;
}

size_t AttributeCount(const pugi::xml_node& node) {
  size_t count = 0;
  for (auto it = node.attributes_begin(); it != node.attributes_end(); ++it) ++count;
  return count;
}

// An element matches only with the same text and the same set of attributes, in any order. The
// count is compared first, so an extra attribute on the element is a mismatch and not overlooked.
bool NodeMatches(const pugi::xml_node& node, const std::wstring& text, const TAttributeList& attributes) {
  // The element's text is brought to CR LF, so a file with bare LF line ends still matches a text
  // whose breaks are CR LF.
  if (WithCrLf(NodeText(node)) != text) return false;
  if (AttributeCount(node) != attributes.size()) return false;
  for (const auto& [name, value] : attributes) {
    pugi::xml_attribute attribute = node.attribute(name.c_str());
    if (!attribute || value != attribute.value()) return false;
  }
  return true;
}

// The document element answers to its name in any case: a file whose root
// differs from the path only in case is the same document.
bool IsDocumentElementNamed(const pugi::xml_node& root, const std::wstring& name) {
  // A new document has no element yet; the null node then counts as not matching.
  return root && SameText(root.name(), name);
}

// Unlike the document element, child names must match in case too. The result is in document
// order, and callers rely on it when they take the first child or walk from the last.
std::vector<pugi::xml_node> ChildElementsNamed(const pugi::xml_node& node, const std::wstring& name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : node.children())
    if (IsElement(child) && name == child.name()) found.push_back(child);
  return found;
}

// This only writes to the log; CmdEditXmlFile sets LASTERROR in addition.
void LogXmlFailure(const TCall& call, const std::wstring& text) {
  AppendInstallLogLine(call.Flow.CurrentCommand + L": " + text);
}

// The fallback is stored explicitly, so the value does not depend on what a failed conversion
// leaves behind. Callers here ignore the returned flag and go by the value.
bool TryParamInt(const TCall& call, int n, int32_t fallback, int32_t& value) {
  if (TryStrToInt(call.Param(n), value)) return true;
  value = fallback;
  return false;
}

// ---- Get XML File Settings ---------------------------------------------------

std::wstring ReadXmlSettings(const std::wstring& file, const std::wstring& nodePath, const std::wstring& attributeName) {
  TXmlFile xml;
  // A missing file gives an empty result and not a failure, so the variable is set to an empty
  // text.
  if (!LoadXmlFile(file, false, xml)) return {};
  pugi::xml_node node = xml.Doc.document_element();
  std::vector<std::wstring> levels = SplitLevels(nodePath, L'\\');
  if (!IsDocumentElementNamed(node, levels[0])) return {};
  std::vector<pugi::xml_node> taken;
  if (levels.size() == 1) {
    taken.push_back(node);
  } else {
    // Levels between the root and the last follow the first matching child only. For "root\a\b"
    // the result covers every b in the first a, and none in a second a.
    for (size_t i = 1; i + 1 < levels.size(); ++i) {
      std::vector<pugi::xml_node> children = ChildElementsNamed(node, levels[i]);
      if (children.empty()) return {};
      node = children.front();
    }
    taken = ChildElementsNamed(node, levels.back());
  }
  std::wstring result;
  bool first = true;
  // Values come out last element first: 1, 2, 3 in the file gives 3$NEWLINE$2$NEWLINE$1.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    std::wstring value;
    if (!attributeName.empty()) {
      pugi::xml_attribute attribute = it->attribute(attributeName.c_str());
      // An element without the attribute adds neither a value nor a marker, whereas an empty
      // attribute counts as a value.
      if (!attribute) continue;
      value = attribute.value();
    } else {
      value = TextWithMarkers(NodeText(*it));
    }
    // A flag is used instead of testing for an empty result because the first value can itself be
    // empty; an empty value followed by "x" must give "$NEWLINE$x".
    if (!first) result += kNewlineMarker;
    result += value;
    first = false;
  }
  return result;
}

void CmdGetXmlFileSettings(const TCall& call) {
  TGuiRedirectionOff redirection;
  try {
    std::wstring value = ReadXmlSettings(ExpandPathVariables(call.Param(2)), ExpandPathVariables(call.Param(3)),
                                         ExpandVariables(call.Param(4)));
    call.SetResult(call.Param(1), value);
  } catch (const EXmlFailure& failure) {
    // The failure came before the assignment, so the result variable keeps its earlier value.
    LogXmlFailure(call, failure.Text);
  } catch (const std::exception&) {
    LogXmlFailure(call, L"failed");
  }
}

// ---- Evaluate XPath Query ----------------------------------------------------

std::wstring NodeXml(const pugi::xpath_node& selected) {
  // An attribute is not a node and cannot be printed by pugixml, so its text is put together by
  // hand.
  if (selected.attribute())
    return std::wstring(selected.attribute().name()) + L"=\"" + selected.attribute().value() + L"\"";
  struct TTextWriter : pugi::xml_writer {
    std::wstring Text;
    void write(const void* data, size_t size) override {
      // The size is in bytes while the data are wide characters; with two-byte characters 10 bytes
      // are 5 of them.
      Text.append(static_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    }
  } writer;
  selected.node().print(writer, L"", pugi::format_raw, pugi::encoding_wchar);
  return writer.Text;
}

std::wstring SelectedOutput(const pugi::xpath_node& selected, int32_t kind) {
  const pugi::xml_attribute attribute = selected.attribute();
  switch (kind) {
  case kOutXml:
    return NodeXml(selected);
  case kOutName:
    return attribute ? attribute.name() : selected.node().name();
  case kOutValue:
    // In pugixml an element has no value of its own, so this gives an empty text for elements;
    // kOutText is the kind that collects their content.
    return attribute ? attribute.value() : selected.node().value();
  case kOutText:
    return attribute ? attribute.value() : NodeText(selected.node());
  default:
    // The fallback of -1 for a kind that is not a number ends here as well.
    return {};
  }
}

// Removes spaces only, such as those around the "+" between two parts of a query.
std::wstring Trimmed(const std::wstring& text) {
  size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// False when a part before the last selects nothing: there is no context left.
bool EvaluateQuery(const std::wstring& file, const std::wstring& query, int32_t kind, std::wstring& result) {
  result.clear();
  TXmlFile xml;
  // A missing file counts as an evaluated query with an empty result, so the caller still sets the
  // variable.
  if (!LoadXmlFile(file, false, xml)) return true;
  // The first part starts at the document element, not above it: the query "item" selects that
  // element's own item children.
  pugi::xpath_node context(xml.Doc.document_element());
  // Every "+" separates two parts, even inside a predicate, so XPath addition cannot be used in a
  // query.
  std::vector<std::wstring> parts = SplitLevels(query, L'+');
  for (size_t i = 0; i < parts.size(); ++i) {
    // A part that does not compile throws xpath_exception, which the command logs with pugixml's
    // message.
    pugi::xpath_query compiled(Trimmed(parts[i]).c_str());
    pugi::xpath_node_set selected = compiled.evaluate_node_set(context);
    // A node set has no guaranteed order until it is sorted; this puts the output in document
    // order.
    selected.sort();
    if (i + 1 < parts.size()) {
      if (selected.empty()) return false;
      // Only the first node selected becomes the context of the next part. With "a + b" the b
      // elements of the first a are returned, and other a elements are ignored.
      context = selected.first();
      continue;
    }
    bool first = true;
    for (const pugi::xpath_node& node : selected) {
      if (!first) result += kNewlineMarker;
      result += SelectedOutput(node, kind);
      first = false;
    }
  }
  return true;
}

void CmdEvaluateXPathQuery(const TCall& call) {
  TGuiRedirectionOff redirection;
  int32_t kind = 0;
  TryParamInt(call, 4, -1, kind);
  try {
    std::wstring result;
    // When an earlier part selects nothing the variable is left alone, which differs from a last
    // part that selects nothing and sets it to an empty text.
    if (EvaluateQuery(ExpandPathVariables(call.Param(1)), ExpandPathVariables(call.Param(2)), kind, result))
      call.SetResult(call.Param(3), result);
  } catch (const EXmlFailure& failure) {
    LogXmlFailure(call, failure.Text);
  } catch (const pugi::xpath_exception& error) {
    // xpath_exception derives from std::exception, so its handler has to stand before the general
    // one to keep the message.
    LogXmlFailure(call, L"query failed: " + Widened(error.what()));
  } catch (const std::exception&) {
    LogXmlFailure(call, L"failed");
  }
}

// ---- Edit XML File -----------------------------------------------------------

struct TXmlEdit {
  std::wstring File;
  std::wstring Encoding;
  int32_t Format = kFormatAsStored;
  std::wstring NodePath;
  std::wstring Text;
  TAttributeList Attributes;
  int32_t Operation = kOpSet;
  // Off, an edit touches only the last element of that name. On, it touches all of them under the
  // same parent; for kOpAdd it instead prevents adding an element that already exists with equal
  // text and attributes.
  bool AllMatches = false;
  // Off, text nodes made of whitespace alone are dropped on loading, so a file that is rewritten
  // loses its layout.
  bool KeepWhitespace = false;
  bool Backup = false;
};

// These operations work on what exists: a missing element or another document element ends the
// edit without creating anything.
bool IsReadingOperation(int32_t op) { return op == kOpModify || op == kOpDelete || op == kOpRemoveAttributes; }

bool ApplyToNode(pugi::xml_node node, const TXmlEdit& edit) {
  bool changed = false;
  const int32_t op = edit.Operation;
  // An empty text means that the text is not to be edited, so this command cannot clear an
  // element's text.
  if (!edit.Text.empty() && op != kOpDelete && op != kOpRemoveAttributes) changed |= SetNodeText(node, edit.Text);
  // Removal without a list takes every attribute. The first one is asked for again on each turn
  // because the removed one is no longer valid.
  if (op == kOpRemoveAttributes && edit.Attributes.empty()) {
    while (node.first_attribute()) {
      node.remove_attribute(node.first_attribute());
      changed = true;
    }
  }
  for (const auto& [name, value] : edit.Attributes) {
    pugi::xml_attribute attribute = node.attribute(name.c_str());
    if (attribute) {
      // kOpAdd has no branch for an existing attribute, so its value stays. An equal value is not
      // counted as a change, which spares the file a rewrite.
      if ((op == kOpSet || op == kOpModify) && value != attribute.value()) {
        attribute.set_value(value.c_str());
        changed = true;
      } else if (op == kOpDelete || op == kOpRemoveAttributes) {
        // Removal goes by name alone; the value given in the list is not compared.
        node.remove_attribute(attribute);
        changed = true;
      }
    } else if ((op == kOpSet || op == kOpAdd) && !name.empty()) {
      node.append_attribute(name.c_str()).set_value(value.c_str());
      changed = true;
    }
  }
  return changed;
}

// The edit on the loaded (or new) document; true when the document changed.
bool EditDocument(pugi::xml_document& doc, const TXmlEdit& edit) {
  const int32_t op = edit.Operation;
  std::vector<std::wstring> levels = SplitLevels(edit.NodePath, L'\\');
  pugi::xml_node root = doc.document_element();
  bool changed = false;
  if (!IsDocumentElementNamed(root, levels[0])) {
    if (IsReadingOperation(op)) return false;
    // A document holds one element at the top, so one with another name is removed with all its
    // content before the new one is added.
    if (root) doc.remove_child(root);
    root = doc.append_child(levels[0].c_str());
    changed = true;
  }
  if (levels.size() == 1) {
    if (op == kOpDelete) {
      // With a path of one level the document element goes without comparing text or attributes.
      doc.remove_child(root);
      return true;
    }
    // ApplyToNode stands first so that it runs even when a new root has already set changed.
    return ApplyToNode(root, edit) || changed;
  }

  std::vector<pugi::xml_node> taken;
  pugi::xml_node current = root;
  for (size_t i = 1; i < levels.size(); ++i) {
    const bool last = i + 1 == levels.size();
    std::vector<pugi::xml_node> children = ChildElementsNamed(current, levels[i]);
    if (last && op == kOpDelete) {
      // The list was collected beforehand, so removing elements does not disturb the walk. It
      // starts at the end: without AllMatches only the last matching element is removed.
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!NodeMatches(*it, edit.Text, edit.Attributes)) continue;
        current.remove_child(*it);
        changed = true;
        if (!edit.AllMatches) break;
      }
      return changed;
    }
    pugi::xml_node found;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (last && op == kOpAdd) {
        // The element is there already: adding it again would duplicate it.
        if (edit.AllMatches && NodeMatches(*it, edit.Text, edit.Attributes)) return false;
        // Existing elements are never taken for kOpAdd, so found stays null and a new element is
        // appended below.
        continue;
      }
      // The walk runs backwards, so without AllMatches the last element is found. With it the walk
      // goes on to the first one: on the last level all are collected, and on a level before that
      // the path continues in the first.
      found = *it;
      if (last) taken.push_back(found);
      if (!edit.AllMatches) break;
    }
    if (!found) {
      // Nothing has been collected at this point, so the loop after this one has no node to edit.
      if (IsReadingOperation(op)) break;
      // Missing levels are created on the way down: with only the root present, "root\a\b" adds a
      // and then b inside it.
      found = current.append_child(levels[i].c_str());
      changed = true;
      if (last) taken.push_back(found);
    }
    current = found;
  }
  // The |= operator does not short-circuit, so every node is edited even after the first change.
  for (pugi::xml_node node : taken) changed |= ApplyToNode(node, edit);
  return changed;
}

void EditXmlFile(const TXmlEdit& edit) {
  TXmlFile xml;
  const bool existed = LoadXmlFile(edit.File, edit.KeepWhitespace, xml);
  if (!existed) {
    xml.Encoding = EncodingForDeclaration(edit.Encoding);
    // The declaration must be the first node, so it is added before EditDocument appends the
    // document element.
    pugi::xml_node declaration = xml.Doc.append_child(pugi::node_declaration);
    declaration.append_attribute(L"version").set_value(L"1.0");
    if (!edit.Encoding.empty()) declaration.append_attribute(L"encoding").set_value(edit.Encoding.c_str());
  }
  // A file is written only when its content changed: an edit that finds
  // nothing to do leaves the file as it was, layout included.
  if (!EditDocument(xml.Doc, edit)) return;
  // The backup is made only once a change is certain and before the file is replaced. If it fails,
  // the exception skips the save and the file stays as it was.
  if (existed && edit.Backup) BackUpFile(edit.File);
  SaveXmlFile(edit.File, xml, edit.Format);
}

void CmdEditXmlFile(const TCall& call) {
  TGuiRedirectionOff redirection;
  TXmlEdit edit;
  edit.File = ExpandPathVariables(call.Param(1));
  edit.Encoding = call.Param(2);
  TryParamInt(call, 3, kFormatAsStored, edit.Format);
  edit.NodePath = ExpandPathVariables(call.Param(4));
  edit.Text = ExpandVariables(call.Param(5));
  edit.Attributes = ParseAttributes(call.Param(6));
  TryParamInt(call, 7, -1, edit.Operation);
  edit.AllMatches = TextToBool(call.Param(8));
  edit.KeepWhitespace = TextToBool(call.Param(9));
  edit.Backup = TextToBool(call.Param(10));
  std::wstring failure;
  try {
    EditXmlFile(edit);
    // A successful edit, including one with nothing to change, does not touch LASTERROR.
    return;
  } catch (const EXmlFailure& error) {
    failure = error.Text;
  } catch (const std::exception&) {
    failure = L"cannot edit " + edit.File;
  }
  LogXmlFailure(call, failure);
  SetVariable(kLastErrorName, failure, call.Phase());
}

// Required names the parameter that holds the result variable; "Edit XML File" returns no result
// and has none.
constexpr TCommandDescriptor kCommands[] = {
    {L"Get INI File Settings", CmdGetIniFileSettings, {Required(1)}},
    {L"Get XML File Settings", CmdGetXmlFileSettings, {Required(1)}},
    {L"Evaluate XPath Query", CmdEvaluateXPathQuery, {Required(3)}},
    {L"Edit XML File", CmdEditXmlFile},
};

const TCommandFamily kFamily(kCommands);

} // namespace
