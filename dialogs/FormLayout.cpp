// Where a form's controls sit: Align takes edges in the toolkit's order,
// Anchors keep a control's distances to the edges of its resized parent.
#include "dialogs/FormControls.h"

#include <commctrl.h>

#include "dialogs/ControlAdapters.h"

// Stores the rectangle in the model first, then moves the window. A windowless control has just
// the model part.
void TFormControls::Place(int index, const RECT& r) {
  form_.Store(index, L"Left", std::to_wstring(r.left));
  form_.Store(index, L"Top", std::to_wstring(r.top));
  form_.Store(index, L"Width", std::to_wstring(r.right - r.left));
  form_.Store(index, L"Height", std::to_wstring(r.bottom - r.top));
  if (HWND w = states_[index]->Window) MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void TFormControls::Layout(int parent) {
  HWND window = states_[parent]->Window;
  if (!window) return;
  RECT client{};
  GetClientRect(window, &client);
  // Each page window fills the area left beside the tabs, and the model's own positions stay as
  // they are.
  if (states_[parent]->Kind == TControlKind::PageControl) {
    TabCtrl_AdjustRect(window, FALSE, &client);
    for (int child : form_.Children(parent))
      if (states_[child]->Window)
        MoveWindow(states_[child]->Window, client.left, client.top, client.right - client.left,
                   client.bottom - client.top, TRUE);
    return;
  }
  // Aligned children take their edges in the toolkit's order; the rest keep their anchors.
  static constexpr const wchar_t* kOrder[] = {L"alTop", L"alBottom", L"alLeft", L"alRight", L"alClient"};
  // Each aligned child cuts its strip off the remaining space. In a 400 by 300 client, an alTop
  // child 50 high takes 0,0,400,50, and an alLeft child then starts at top 50.
  RECT space = client;
  for (const wchar_t* align : kOrder)
    for (int child : form_.Children(parent)) {
      if (form_.Get(child, L"Align") != align || !form_.Boolean(child, L"Visible")) continue;
      RECT r = Bounds(child);
      int w = r.right - r.left, h = r.bottom - r.top;
      // Comparing pointers is enough here, because align was itself taken from kOrder.
      if (align == kOrder[0]) r = {space.left, space.top, space.right, space.top + h}, space.top += h;
      else if (align == kOrder[1]) r = {space.left, space.bottom - h, space.right, space.bottom}, space.bottom -= h;
      else if (align == kOrder[2]) r = {space.left, space.top, space.left + w, space.bottom}, space.left += w;
      else if (align == kOrder[3]) r = {space.right - w, space.top, space.right, space.bottom}, space.right -= w;
      else r = space;
      Place(child, r);
    }
  // Works from the design rectangle and not the current one, so repeated resizing adds up no
  // rounding. With a parent designed 400 wide and now 460, dx is 60: akLeft with akRight widens by
  // 60, akRight alone shifts by 60, neither shifts by 30. A child with a ParentDesign.cx of 0 is
  // left alone.
  for (int child : form_.Children(parent)) {
    TControlState& s = *states_[child];
    if (form_.Get(child, L"Align") != L"alNone" || s.ParentDesign.cx == 0) continue;
    std::wstring anchors = form_.Get(child, L"Anchors");
    bool left = anchors.find(L"akLeft") != std::wstring::npos, right = anchors.find(L"akRight") != std::wstring::npos;
    bool top = anchors.find(L"akTop") != std::wstring::npos, bottom = anchors.find(L"akBottom") != std::wstring::npos;
    int dx = client.right - s.ParentDesign.cx, dy = client.bottom - s.ParentDesign.cy;
    if (dx == 0 && dy == 0) continue;
    RECT r = s.Design;
    if (right && left) r.right += dx;
    else if (right) OffsetRect(&r, dx, 0);
    else if (!left) OffsetRect(&r, dx / 2, 0);
    if (bottom && top) r.bottom += dy;
    else if (bottom) OffsetRect(&r, 0, dy);
    else if (!top) OffsetRect(&r, 0, dy / 2);
    Place(child, r);
  }
}

