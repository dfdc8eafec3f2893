// The mouse and the keyboard on a form: clicks on windowless controls, Enter
// and Esc on the default and cancel buttons, mnemonics of labels.
#include "dialogs/FormControls.h"

#include "dialogs/ControlAdapters.h"

namespace {

// The mnemonic character of a caption ("&Next" gives N), 0 when none.
wchar_t Mnemonic(const std::wstring& text) {
  // A doubled ampersand is a literal one and is skipped as a pair, so "A&&B &Next" still gives N.
  // Stopping at i + 1 ignores a lone ampersand at the end and copes with an empty caption.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') return static_cast<wchar_t>(towupper(text[i + 1]));
    ++i;
  }
  return 0;
}

} // namespace

// Index 0 and indices out of range are ignored, as are disabled or hidden components. HandleKey
// and Mouse both end here.
void TFormControls::Click(int index) {
  if (index <= 0 || index >= static_cast<int>(states_.size())) return;
  if (!form_.Boolean(index, L"Enabled") || !form_.Boolean(index, L"Visible")) return;
  const TControlState& s = *states_[index];
  // BM_CLICK makes the real button go through its own press and release and notify its parent, so
  // no event is raised here for it.
  if (s.Window && (s.Kind == TControlKind::Button || s.Kind == TControlKind::CheckBox || s.Kind == TControlKind::Radio)) {
    SendMessageW(s.Window, BM_CLICK, 0, 0);
    return;
  }
  if (s.Kind == TControlKind::Shape) Event(index, L"OnMouseUp");
  Event(index, L"OnClick");
}

int TFormControls::WindowlessAt(HWND parent, POINT point) const {
  int parentIndex = IndexOfWindow(parent);
  // Runs from the last component down, so where two overlap the later one is hit. Disabled
  // controls are still returned; Mouse turns them away.
  for (int i = form_.Count() - 1; i > 0; --i) {
    const TControlState& s = *states_[i];
    if (!IsWindowless(s.Kind) || ParentWindowComponent(i) != parentIndex) continue;
    if (!form_.Boolean(i, L"Visible")) continue;
    RECT r = Bounds(i);
    if (PtInRect(&r, point)) return i;
  }
  return -1;
}

// The press is remembered in pressed_ and the mouse captured, so the release arrives even outside
// the parent. Letting go over anything but the pressed control cancels the click.
void TFormControls::Mouse(HWND parent, UINT message, POINT point) {
  int hit = WindowlessAt(parent, point);
  auto repaint = [&](int index) {
    if (index <= 0) return;
    RECT r = Bounds(index);
    InvalidateRect(parent, &r, TRUE);
  };
  if (message == WM_LBUTTONDOWN) {
    if (hit <= 0 || !form_.Boolean(hit, L"Enabled")) return;
    pressed_ = hit;
    SetCapture(parent);
    repaint(hit);
    return;
  }
  if (message != WM_LBUTTONUP || pressed_ <= 0) return;
  // Press and capture are given up before Click, so an event handler that pumps messages finds no
  // press pending.
  int was = pressed_;
  pressed_ = -1;
  ReleaseCapture();
  repaint(was);
  if (hit == was) Click(hit);
}

bool TFormControls::HandleKey(const MSG& message) {
  if (message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) {
    int focus = IndexOfWindow(GetFocus());
    if (message.wParam == VK_RETURN && focus > 0) {
      TControlKind kind = states_[focus]->Kind;
      // A multi-line edit that takes returns, and a focused button, use Enter themselves.
      if ((kind == TControlKind::Memo || kind == TControlKind::RichEdit) && form_.Boolean(focus, L"WantReturns")) return false;
      if (kind == TControlKind::Button) {
        Click(focus);
        return true;
      }
    }
    const wchar_t* role = message.wParam == VK_RETURN ? L"Default" : L"Cancel";
    // The first visible and enabled button with the role wins, in component order.
    for (int i = 1; i < form_.Count(); ++i)
      if (states_[i]->Kind == TControlKind::Button && form_.Boolean(i, role) && states_[i]->Window &&
          IsWindowVisible(states_[i]->Window) && IsWindowEnabled(states_[i]->Window)) {
        Click(i);
        return true;
      }
    return false;
  }
  if (message.message == WM_SYSCHAR) {
    wchar_t key = static_cast<wchar_t>(towupper(static_cast<wchar_t>(message.wParam)));
    for (int i = 1; i < form_.Count(); ++i) {
      if (states_[i]->Kind != TControlKind::Label || !form_.Boolean(i, L"Visible")) continue;
      if (Mnemonic(form_.Get(i, L"Caption")) != key) continue;
      int target = form_.Find(form_.Get(i, L"FocusControl"));
      // A label whose target has no window does not end the search; a later label with the same
      // mnemonic may still take the key.
      if (target > 0 && states_[target]->Window) {
        SetFocus(states_[target]->Window);
        return true;
      }
    }
  }
  return false;
}
