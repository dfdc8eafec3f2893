/*
 * Turns a script described in plain members into the line-based bytes that the reader parses.
 * Tests add lines, change members to suit a case and take the finished bytes, or take the separate
 * lines, damage them and join them afterwards. The format has no field names, so position alone
 * tells a reader what a line means, and lists close with a "$" line. Nothing is validated, which
 * lets tests build broken data on purpose.
 */
#pragma once
// Builds script data in the byte form the authoring tool appends, for tests
// and the benchmark. Texts are UTF-8.
#include <string>
#include <vector>

// One script line. Its members do not stay together in the output: each goes to a list of its own,
// and the position in those lists ties them together. Source and Include have the form
// "text*number".
struct TFixtureLine {
  std::string Command;
  std::vector<std::string> Params; // written to the store when not empty
  std::string Key;
  std::string Flag;
  std::string Media;
  std::string Header; // command header id, none when empty
  std::string Source = "main.vsc*0";
  std::string Include = "0*0";
};

// The defaults form a readable script without lines, so a test sets just what it is about.
struct TScriptFixture {
  std::vector<TFixtureLine> Lines;
  std::string ProductCode = "{11111111-2222-3333-4444-555555555555}";
  std::string Title = "Fixture";
  std::vector<std::string> PluginCommands;
  std::string Publisher = "Publisher", Contact = "Contact", HelpLink = "http://help", UpdateInfoUrl = "http://update",
              Comments = "Comments", Version = "1.2.3";
  std::vector<std::string> ProtectedValues;
  std::string BuildMode = "3";
  std::vector<std::string> ComponentSizes = {"QUIL-PREDEF-COMPONENT", "0"};
  std::string RevisionCode = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
  std::vector<std::string> WebMediaFiles;
  std::string OfferLanguageDialog = "FALSE";
  std::string DefaultLanguage = "English";
  std::vector<std::string> CompilerVariables;
  std::string CodePage = "1252";
  std::string TotalSize = "0";
  std::vector<std::string> FileGroups;
  std::string LastLine = "END";
  bool Bom = true;

  TFixtureLine& Add(const std::string& command, std::vector<std::string> params = {}) {
    TFixtureLine line;
    line.Command = command;
    line.Params = std::move(params);
    char key[48];
    snprintf(key, sizeof key, "{00000000-0000-0000-0000-%012zu}", Lines.size());
    line.Key = key;
    line.Source = "main.vsc*" + std::to_string(Lines.size());
    Lines.push_back(std::move(line));
    return Lines.back();
  }

  // The data as lines, field by field.
  std::vector<std::string> FieldLines() const {
    // The order of the calls below is the format itself; moving one shifts the meaning of the
    // lines after it.
    std::vector<std::string> out;
    // The closing "$" is written for an empty list too, otherwise the reader would take the next
    // field as an item. An item that is "$" itself ends the list early, which one test uses.
    auto list = [&](const std::vector<std::string>& items) {
      out.insert(out.end(), items.begin(), items.end());
      out.push_back("$");
    };
    auto perLine = [&](std::string TFixtureLine::*member) {
      std::vector<std::string> items;
      for (const auto& l : Lines) items.push_back(l.*member);
      list(items);
    };
    perLine(&TFixtureLine::Command);
    perLine(&TFixtureLine::Key);
    // The store is a flat list of a key followed by its parameters. Lines without parameters leave
    // no key in it, so a line that reuses another line's key finds that line's entry.
    std::vector<std::string> store;
    for (const auto& l : Lines) {
      if (l.Params.empty()) continue;
      store.push_back(l.Key);
      store.insert(store.end(), l.Params.begin(), l.Params.end());
    }
    list(store);
    perLine(&TFixtureLine::Flag);
    out.push_back(ProductCode);
    out.push_back(Title);
    list(PluginCommands);
    for (const auto* s : {&Publisher, &Contact, &HelpLink, &UpdateInfoUrl, &Comments, &Version}) out.push_back(*s);
    list(ProtectedValues);
    perLine(&TFixtureLine::Media);
    out.push_back(BuildMode);
    list(ComponentSizes);
    out.push_back(RevisionCode);
    list(WebMediaFiles);
    out.push_back(OfferLanguageDialog);
    out.push_back(DefaultLanguage);
    // Pairs of header id and line index counted from 0: an id "0000001A" on the second line gives
    // "0000001A", "1".
    std::vector<std::string> headers;
    for (size_t i = 0; i < Lines.size(); ++i)
      if (!Lines[i].Header.empty()) {
        headers.push_back(Lines[i].Header);
        headers.push_back(std::to_string(i));
      }
    list(headers);
    list(CompilerVariables);
    out.push_back(CodePage);
    perLine(&TFixtureLine::Source);
    out.push_back(TotalSize);
    list(FileGroups);
    perLine(&TFixtureLine::Include);
    out.push_back(LastLine);
    return out;
  }

  // Static and separate from FieldLines so that tests can drop or change lines in between. The
  // last line gets a line end as well.
  static std::string Join(const std::vector<std::string>& lines, bool bom) {
    std::string data = bom ? "\xEF\xBB\xBF" : "";
    for (const auto& l : lines) data += l + "\r\n";
    return data;
  }

  std::string Bytes() const { return Join(FieldLines(), Bom); }
};
