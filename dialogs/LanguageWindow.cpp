/*
 * Shows a modal window with a prompt, an icon, a drop-down list of languages and two buttons, and
 * reports which button ended it. ShowModal builds an empty dialog template in memory and passes
 * its own object as the creation parameter; DialogProc keeps that pointer in DWLP_USER, makes the
 * controls from the pixel constants and fills the list from Languages(). A button press writes the
 * list's index back through SetSelected before the dialog ends, so callers add languages and
 * preset the selection before ShowModal and read Selected() after it.
 */
#include "dialogs/LanguageWindow.h"

#include <windows.h>

#include "foundation/CallbackGuard.h"
#include "foundation/EngineMessages.h"

namespace {

// Layout of the window in pixels (client area 350 x 127).
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 127;
constexpr RECT kLabel{56, 16, 56 + 273, 16 + 33};
constexpr RECT kIcon{16, 16, 16 + 32, 16 + 32};
constexpr RECT kCombo{56, 56, 56 + 273, 56 + 21};
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonTop = 92;
constexpr int kOkLeft = 173;
constexpr int kCancelLeft = 254;
constexpr int kComboDropHeight = 200;

constexpr int kIdLabel = 100;
constexpr int kIdIcon = 101;
constexpr int kIdCombo = 102;

constexpr int kMsgCaption = 89;
constexpr int kMsgPrompt = 90;
constexpr int kMsgOk = 38;
constexpr int kMsgCancel = 39;

// An empty dialog template: the controls are made in WM_INITDIALOG in pixels.
struct alignas(4) EmptyTemplate {
  DLGTEMPLATE dlg;
  // The dialog manager reads these words directly behind the header: zeros mean no menu, the
  // default dialog class and an empty title, so their order must stay.
  WORD menu = 0, windowClass = 0, title = 0;
};

HWND MakeChild(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, const RECT& r, int id) {
  HWND h = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  return h;
}

HICON AppIcon() {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages that arrive before WM_INITDIALOG has stored the pointer, hence the test of
  // self under WM_COMMAND.
  auto* self = reinterpret_cast<TSetLanguage*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      self = reinterpret_cast<TSetLanguage*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      RECT frame{0, 0, kClientWidth, kClientHeight};
      // Grows the 350 x 127 client area by the frame and caption of the window's actual styles, so
      // the fixed control positions fit whatever the frame's thickness.
      AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dlg, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongW(dlg, GWL_EXSTYLE)));
      int w = frame.right - frame.left, h = frame.bottom - frame.top;
      SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2,
                   w, h, SWP_NOZORDER);
      SetWindowTextW(dlg, EngineMessage(kMsgCaption).c_str());
      MakeChild(dlg, L"STATIC", EngineMessage(kMsgPrompt), SS_LEFT, kLabel, kIdLabel);
      HWND icon = MakeChild(dlg, L"STATIC", L"", SS_ICON, kIcon, kIdIcon);
      SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(AppIcon()), 0);
      RECT comboRect = kCombo;
      // The height given to a drop-down combo includes its opened list; the 21 pixels of kCombo
      // would leave that list hardly any room.
      comboRect.bottom = comboRect.top + kComboDropHeight;
      HWND combo = MakeChild(dlg, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, comboRect, kIdCombo);
      for (const auto& name : self->Languages())
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(self->Selected()), 0);
      MakeChild(dlg, L"BUTTON", EngineMessage(kMsgOk), BS_DEFPUSHBUTTON | WS_TABSTOP,
                RECT{kOkLeft, kButtonTop, kOkLeft + kButtonWidth, kButtonTop + kButtonHeight}, IDOK);
      MakeChild(dlg, L"BUTTON", EngineMessage(kMsgCancel), BS_PUSHBUTTON | WS_TABSTOP,
                RECT{kCancelLeft, kButtonTop, kCancelLeft + kButtonWidth, kButtonTop + kButtonHeight}, IDCANCEL);
      SetFocus(combo);
      // FALSE keeps the focus just set on the combo; TRUE would let the dialog manager choose the
      // control.
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        LRESULT index = SendDlgItemMessageW(dlg, kIdCombo, CB_GETCURSEL, 0, 0);
        if (self) self->SetSelected(index == CB_ERR ? -1 : static_cast<int>(index));
        EndDialog(dlg, LOWORD(wp) == IDOK ? TSetLanguage::kResultOk : TSetLanguage::kResultCancel);
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndDialog(dlg, TSetLanguage::kResultCancel);
      return TRUE;
  }
  return FALSE;
}

} // namespace

int TSetLanguage::ShowModal() {
  EmptyTemplate t{};
  t.dlg.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  t.dlg.dwExtendedStyle = WS_EX_DLGMODALFRAME;
  INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &t.dlg, nullptr, GuardedCallback<&DialogProc>,
                                      reinterpret_cast<LPARAM>(this));
  // A dialog that could not be created returns 0 or -1, which counts as cancelled here.
  return r == TSetLanguage::kResultOk ? kResultOk : kResultCancel;
}
