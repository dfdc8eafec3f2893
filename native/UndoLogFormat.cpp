#include "native/UndoLogFormat.h"

#include <algorithm>
#include <charconv>

#include "foundation/Utf8Text.h"

namespace {

constexpr wchar_t kEscapeMark = L'\t';
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr TUndoKind kUndoKinds[] = {
    {L"Write Registry", undo_action::kDeleteRegistry, kRegistryLevelWeight},
    {L"Create File", undo_action::kDeleteFile, 1024},
    {L"Register File", undo_action::kUnregisterFile, 102400},
    {L"Share File", undo_action::kUnshareFile, 512},
    {L"Share Self Registering File", undo_action::kUnshareSelfRegisteringFile, 102912},
    {L"Install Assembly", undo_action::kRemoveAssembly, 102400},
    {L"Create Service", undo_action::kDeleteService, 5120},
    {L"Configure Service", undo_action::kRestoreServiceConfig, 5120},
    {L"Replace Locked File", undo_action::kUndoLockedReplace, 1024},
    {L"Install ODBC Driver", undo_action::kDeleteOdbcDriver, 10240},
    {L"Create ODBC DSN", undo_action::kRemoveOdbcDsn, 5120},
    {L"Set Environment", undo_action::kDeleteEnvironment, 1024},
    {L"Edit INI File", undo_action::kRemoveIniEntry, 10240},
    {L"Create Folder", undo_action::kDeleteFolder, 0},
    {L"Create INI File", undo_action::kDeleteIniFile, 1024},
};

int64_t ParseInt64(const std::wstring& text) {
  std::string narrow(text.begin(), text.end());
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  return ec == std::errc() && ptr == narrow.data() + narrow.size() ? value : 0;
}

} // namespace

void TUndoLists::Clear() {
  Elements.clear();
  Data.clear();
  Weight.clear();
  Bitness.clear();
}

void TUndoLists::Append(const std::wstring& element, const std::wstring& data, int64_t weight,
                        const std::wstring& bitness) {
  Elements.push_back(element);
  Data.push_back(data);
  Weight.push_back(std::to_wstring(weight));
  Bitness.push_back(bitness);
}

void TUndoLists::PopBack() {
  for (auto* list : {&Elements, &Data, &Weight, &Bitness})
    if (!list->empty()) list->pop_back();
}

std::optional<TUndoKind> FindUndoKind(std::wstring_view operation) {
  for (const auto& kind : kUndoKinds)
    if (operation == kind.Operation) return kind;
  return std::nullopt;
}

std::wstring EscapeLogLine(const std::wstring& text) {
  bool needed = !text.empty() && text[0] == kEscapeMark;
  needed = needed || text.find_first_of(L"\r\n") != std::wstring::npos;
  if (!needed) return text;
  std::wstring out(1, kEscapeMark);
  for (wchar_t c : text) {
    if (c == L'%')
      out += L"%25";
    else if (c == L'\r')
      out += L"%0D";
    else if (c == L'\n')
      out += L"%0A";
    else
      out += c;
  }
  return out;
}

std::wstring UnescapeLogLine(const std::wstring& line) {
  if (line.empty() || line[0] != kEscapeMark) return line;
  std::wstring out;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == L'%' && i + 2 < line.size()) {
      std::wstring_view code(line.data() + i + 1, 2);
      if (code == L"25") {
        out += L'%';
        i += 2;
        continue;
      }
      if (code == L"0D") {
        out += L'\r';
        i += 2;
        continue;
      }
      if (code == L"0A") {
        out += L'\n';
        i += 2;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

bool TrimNativeLogs(TUndoLists& lists) {
  std::vector<std::wstring>* all[] = {&lists.Elements, &lists.Data, &lists.Weight, &lists.Bitness};
  size_t shortest = lists.Elements.size();
  bool equal = true;
  for (auto* list : all) {
    if (list->size() != lists.Elements.size()) equal = false;
    shortest = std::min(shortest, list->size());
  }
  if (equal) return false;
  for (auto* list : all) list->resize(shortest);
  return true;
}

std::vector<std::wstring> SplitLogFile(const std::string& bytes, bool& complete) {
  std::string_view text(bytes);
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  std::vector<std::wstring> lines;
  complete = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      complete = false; // cut off before its line end
      break;
    }
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(UnescapeLogLine(Utf8ToWideLenient(text.substr(start, stop - start))));
    start = end + 1;
  }
  return lines;
}

std::string JoinLogLines(const std::vector<std::wstring>& lines, size_t from, bool bom) {
  std::string out;
  if (bom) out += kUtf8Bom;
  for (size_t i = from; i < lines.size(); ++i) {
    out += WideToUtf8Lenient(EscapeLogLine(lines[i]));
    out += "\r\n";
  }
  return out;
}

std::vector<size_t> RecordsToReplay(const TUndoLists& lists, size_t from) {
  std::vector<bool> done(lists.Count(), false);
  for (size_t i = 0; i < lists.Count(); ++i) {
    if (lists.Elements[i] != undo_action::kReplayed) continue;
    int64_t index = ParseInt64(lists.Data[i]);
    if (index >= 0 && static_cast<size_t>(index) < done.size()) done[index] = true;
  }
  std::vector<size_t> records;
  for (size_t i = lists.Count(); i-- > from;) {
    const std::wstring& action = lists.Elements[i];
    if (done[i] || action == undo_action::kReplayed || action == undo_action::kRunStart) continue;
    records.push_back(i);
  }
  return records;
}

std::optional<size_t> FindRunStart(const TUndoLists& lists, const std::wstring& runId) {
  for (size_t i = lists.Count(); i-- > 0;)
    if (lists.Elements[i] == undo_action::kRunStart && lists.Data[i] == runId) return i;
  return std::nullopt;
}

int64_t SumWeights(const TUndoLists& lists, const std::vector<size_t>& records) {
  int64_t total = 0;
  for (size_t i : records) total += ParseInt64(lists.Weight[i]);
  return total;
}
