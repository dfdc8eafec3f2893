// The windowless pictures, shapes, bevels and gauges.
#include "dialogs/ControlAdapters.h"

#include <algorithm>

namespace {

// A gauge's percentage text is always mid grey, whatever the colours.
constexpr COLORREF kGaugeTextColour = RGB(128, 128, 128);

void PaintImage(const TControlSite& site, HDC dc, const RECT& r) { PaintPicture(site, dc, r, 255); }

// The pen and brush live as long as the page: a paint selects them, a property change remakes them.
void MakeShapeTools(const TControlSite& site) {
  TControlState& s = site.State;
  // Both tools are remade unless both are there, so dropping either one is enough to refresh the
  // pair.
  if (s.Brush && s.Pen) return;
  // A null brush leaves the inside of the shape unpainted, so what lies behind shows through.
  LOGBRUSH lb{static_cast<UINT>(site.Get(L"Brush.Style") == L"bsClear" ? BS_NULL : BS_SOLID),
              ToColorRef(site.Integer(L"Brush.Color")), 0};
  s.Brush.Reset(CreateBrushIndirect(&lb));
  s.Pen.Reset(CreatePen(site.Get(L"Pen.Style") == L"psClear" ? PS_NULL : PS_SOLID,
                        static_cast<int>(site.Integer(L"Pen.Width")), ToColorRef(site.Integer(L"Pen.Color"))));
}

void PaintShape(const TControlSite& site, HDC dc, const RECT& r) {
  MakeShapeTools(site);
  // The DC's own objects are kept and put back at the end: these tools outlive the paint, and GDI
  // will not delete an object that is still selected.
  HGDIOBJ oldBrush = SelectObject(dc, site.State.Brush.Get()), oldPen = SelectObject(dc, site.State.Pen.Get());
  std::wstring shape = site.Get(L"Shape");
  RECT q = r;
  if (shape == L"stSquare" || shape == L"stCircle" || shape == L"stRoundSquare") {
    // The largest square that fits, centred: in an area 100 wide and 60 high the side is 60, and
    // the square runs from 20 to 80 across and from 0 to 60 down.
    int side = std::min(r.right - r.left, r.bottom - r.top);
    q = {r.left + (r.right - r.left - side) / 2, r.top + (r.bottom - r.top - side) / 2, 0, 0};
    q.right = q.left + side;
    q.bottom = q.top + side;
  }
  if (shape == L"stEllipse" || shape == L"stCircle") {
    Ellipse(dc, q.left, q.top, q.right, q.bottom);
  } else if (shape == L"stRoundRect" || shape == L"stRoundSquare") {
    // The corner is a quarter of the shorter side: 80 by 40 gives 10.
    int corner = std::min(q.right - q.left, q.bottom - q.top) / 4;
    RoundRect(dc, q.left, q.top, q.right, q.bottom, corner, corner);
  } else {
    Rectangle(dc, q.left, q.top, q.right, q.bottom);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

void PaintBevel(const TControlSite& site, HDC dc, const RECT& r) {
  std::wstring shape = site.Get(L"Shape");
  UINT edge = site.Get(L"Style") == L"bsRaised" ? EDGE_RAISED : EDGE_ETCHED;
  // A spacer has no sides and draws nothing; shapes not named here get the full rectangle.
  UINT sides = shape == L"bsTopLine"      ? BF_TOP
               : shape == L"bsBottomLine" ? BF_BOTTOM
               : shape == L"bsLeftLine"   ? BF_LEFT
               : shape == L"bsRightLine"  ? BF_RIGHT
               : shape == L"bsSpacer"     ? 0
                                          : BF_RECT;
  // DrawEdge takes a changeable rectangle but alters it just under BF_ADJUST, which is not passed,
  // so the cast keeps r as it was.
  if (sides) DrawEdge(dc, const_cast<RECT*>(&r), edge, sides);
}

void PaintGauge(const TControlSite& site, HDC dc, const RECT& r) {
  int64_t lo = site.Integer(L"MinValue"), hi = site.Integer(L"MaxValue"), at = site.Integer(L"Progress");
  // Multiplying first keeps the fraction from being lost: 70 in a range of 20 to 220 gives 50 *
  // 100 / 200 = 25. An empty or reversed range gives 0 instead of a division by zero, and values
  // outside the range stop at 0 or 100.
  int percent = hi > lo ? static_cast<int>(std::clamp<int64_t>((at - lo) * 100 / (hi - lo), 0, 100)) : 0;
  // The stock DC brush takes its colour from the DC, so no brush has to be made or deleted for
  // either fill.
  SetDCBrushColor(dc, ToColorRef(site.Integer(L"BackColor")));
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  RECT bar = r;
  // A vertical bar grows up from the bottom: 25 percent of a height of 200 puts its top 50 above
  // the lower edge. Other kinds fill from the left.
  if (site.Get(L"Kind") == L"gkVerticalBar") bar.top = r.bottom - (r.bottom - r.top) * percent / 100;
  else bar.right = r.left + (r.right - r.left) * percent / 100;
  SetDCBrushColor(dc, ToColorRef(site.Integer(L"ForeColor")));
  FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  if (site.Boolean(L"ShowText")) {
    std::wstring text = std::to_wstring(percent) + L"%";
    SetTextColor(dc, kGaugeTextColour);
    // DT_VCENTER works with DT_SINGLELINE. Without DT_CALCRECT the call leaves the rectangle
    // unchanged, which allows the cast.
    DrawTextW(dc, text.c_str(), -1, const_cast<RECT*>(&r), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if (site.Get(L"BorderStyle") == L"bsSingle") FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

constexpr TControlAdapter kImage{.Kind = TControlKind::Image, .Paint = PaintImage};
constexpr TControlAdapter kShape{.Kind = TControlKind::Shape, .Paint = PaintShape};
constexpr TControlAdapter kBevel{.Kind = TControlKind::Bevel, .Paint = PaintBevel};
constexpr TControlAdapter kGauge{.Kind = TControlKind::Gauge, .Paint = PaintGauge};

constexpr TAdapterRow kRows[] = {
    {L"TImage", &kImage}, {L"TRzFormShape", &kImage}, {L"TShape", &kShape}, {L"TBevel", &kBevel}, {L"TGauge", &kGauge},
};

} // namespace

// The picture is decoded once, at its first paint, and kept until its data changes.
void PaintPicture(const TControlSite& site, HDC dc, const RECT& r, BYTE opacity) {
  TControlState& s = site.State;
  if (!s.PictureRead) {
    // Set before decoding, so that missing or unreadable data is not tried again at each paint.
    s.PictureRead = true;
    std::wstring error;
    // The first property whose bytes decode wins; an empty or failing one passes to the next, and
    // the error text is dropped.
    for (const wchar_t* prop : {L"Picture.Data", L"PngImage.Data"}) {
      std::string bytes = site.Form.IsStored(site.Index, prop) ? site.Form.Bytes(site.Index, prop) : std::string();
      if (!bytes.empty() && DecodeFormPicture(bytes, s.Picture, error)) break;
    }
  }
  if (!s.Picture) return;
  RECT target = r;
  // Unstretched, the picture keeps its own size at the top left. Centred, a width of 120 in an
  // area of 200 moves 40 to the right; in an area of 100 it moves 10 to the left and loses the
  // same on both sides.
  if (!site.Boolean(L"Stretch")) {
    target.right = target.left + s.Picture.Width;
    target.bottom = target.top + s.Picture.Height;
    if (site.Boolean(L"Center"))
      OffsetRect(&target, ((r.right - r.left) - s.Picture.Width) / 2, ((r.bottom - r.top) - s.Picture.Height) / 2);
  }
  // The clip keeps a picture larger than its control from painting over its neighbours.
  // SelectClipRgn works on a copy, so the region is still deleted here.
  HRGN clip = CreateRectRgnIndirect(&r);
  SelectClipRgn(dc, clip);
  DrawFormPicture(dc, s.Picture, target, opacity);
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
}

std::span<const TAdapterRow> ShapeAdapterRows() { return kRows; }
