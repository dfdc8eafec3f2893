/*
 * Finds the adapter that serves a component class by searching the families' row tables in turn,
 * with a non-visual adapter as the fallback, and holds colour, text and font helpers that the
 * families share.
 */
#include "dialogs/ControlAdapters.h"

#include "foundation/StringUtils.h"

namespace {

constexpr TControlAdapter kNonVisual{};

} // namespace

bool TControlSite::Is(const wchar_t* cls) const { return SameText(Form.At(Index).Class->Name, cls); }

const TControlAdapter& AdapterOf(const TClassInfo& cls) {
  for (auto rows : {ButtonAdapterRows(), TextAdapterRows(), ListAdapterRows(), RangeAdapterRows(),
                    ContainerAdapterRows(), ShapeAdapterRows(), GlassAdapterRows()})
    for (const TAdapterRow& row : rows)
      if (SameText(row.Class, cls.Name)) return *row.Adapter;
  return kNonVisual;
}

TControlKind ControlKindOf(const TClassInfo& cls) { return AdapterOf(cls).Kind; }

bool IsWindowless(TControlKind kind) {
  switch (kind) {
  case TControlKind::Label:
  case TControlKind::SpeedButton:
  case TControlKind::Image:
  case TControlKind::Shape:
  case TControlKind::Bevel:
  case TControlKind::Gauge:
    return true;
  default:
    return false;
  }
}

COLORREF ToColorRef(int64_t colour) {
  uint32_t c = static_cast<uint32_t>(colour);
  // A high byte of 0xFF marks a system colour whose index is the low byte: 0xFF00000F asks
  // GetSysColor for 15. A zero high byte means the value is already a plain colour.
  if (c & 0xFF000000u) {
    if ((c & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(c & 0xFF));
    return GetSysColor(COLOR_BTNFACE); // clNone, clDefault
  }
  return c;
}

std::wstring WindowText(HWND window) {
  int n = GetWindowTextLengthW(window);
  // GetWindowTextW also writes a terminator, hence the extra character. The text is then cut to
  // the count really copied, which may be less than the length asked for.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(window, text.data(), n + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

int FontSource(const TFormModel& form, int index) {
  // Stops at component 0, the form, whose own ParentFont is not looked at.
  int source = index;
  while (source > 0 && form.Boolean(source, L"ParentFont")) source = form.At(source).Parent;
  return source;
}

UINT IntrospectionMessage() {
  // Process-wide: Windows gives a registered message the same number for the whole session.
  static UINT message = RegisterWindowMessageW(kIntrospectionMessageName);
  return message;
}
