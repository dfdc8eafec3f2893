#pragma once
// Records the message boxes the engine shows and answers them with ANSWER
// (OK unless set); every other dialog answers as cancelled.
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"

class TRecordingMessageBoxes : public IUserDialogs {
public:
  std::vector<std::wstring> texts, captions;
  std::vector<UINT> types;
  int answer = IDOK;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT type) override {
    texts.push_back(text);
    captions.push_back(caption);
    types.push_back(type);
    return answer;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

using TUserDialogsBinding = TSeamScope<BindUserDialogs>;
