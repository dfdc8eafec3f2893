/*
 * Picks the DWM attributes, corner value and accent a dialog window gets for a Windows build, and
 * carries out the composition calls. The choosing functions only turn their arguments into values;
 * UserAccentFor is the one that reads the registry first. TRealComposition looks up its system
 * function by name at each call, so where a DLL or function is absent the setters do nothing and
 * the queries answer false. Its two DLL handles are filled on first need and shared by the later
 * calls.
 */
#include "dialogs/DesktopComposition.h"

#include "foundation/Handles.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"

namespace {

// The accent policy record SetWindowCompositionAttribute takes.
struct TAccentPolicy {
  DWORD State;
  DWORD Flags;
  DWORD Colour;
  DWORD AnimationId;
};
struct TCompositionData {
  DWORD Attribute;
  void* Data;
  ULONG Size;
};
constexpr DWORD kAccentPolicyAttribute = 19;
constexpr DWORD kAcrylicAccent = 4;
constexpr DWORD kBlurAccent = 3;
constexpr uint32_t kAcrylicFromBuild = 17134;
constexpr DWORD kAcrylicFlags = 480;
constexpr DWORD kBlurFlags = 2;
constexpr wchar_t kAccentKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent";

// A null module gives a null function, so callers need just one test before calling.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The system DLLs are loaded by full path from the system folder.
HMODULE SystemModule(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // Zero is a failure; a value of MAX_PATH or more is the size needed, with no usable path in the
  // buffer.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path = std::wstring(folder, n) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, 0);
}

class TRealComposition : public IDesktopComposition {
public:
  bool CompositionEnabled() override {
    using Fn = HRESULT(WINAPI*)(BOOL*);
    BOOL enabled = FALSE;
    auto fn = Lookup<Fn>(Dwm(), "DwmIsCompositionEnabled");
    return fn && SUCCEEDED(fn(&enabled)) && enabled;
  }
  bool VisualStylesActive() override {
    using Fn = BOOL(WINAPI*)();
    auto fn = Lookup<Fn>(Theme(), "IsAppThemed");
    return fn && fn();
  }
  void SetWindowAttribute(HWND window, DWORD attribute, DWORD value) override {
    using Fn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    if (auto fn = Lookup<Fn>(Dwm(), "DwmSetWindowAttribute")) fn(window, attribute, &value, sizeof(value));
  }
  void SetAccent(HWND window, DWORD state, DWORD flags, DWORD colour) override {
    using Fn = BOOL(WINAPI*)(HWND, TCompositionData*);
    TAccentPolicy policy{state, flags, colour, 0};
    TCompositionData data{kAccentPolicyAttribute, &policy, sizeof(policy)};
    // user32.dll is looked up without taking a reference, so there is nothing to release. The data
    // record points at the local policy, which is valid only during this call.
    if (auto fn = Lookup<Fn>(GetModuleHandleW(L"user32.dll"), "SetWindowCompositionAttribute")) fn(window, &data);
  }
  void ExtendFrame(HWND window, int left, int right, int top, int bottom) override {
    struct Margins {
      int Left, Right, Top, Bottom;
    } margins{left, right, top, bottom};
    using Fn = HRESULT(WINAPI*)(HWND, const Margins*);
    if (auto fn = Lookup<Fn>(Dwm(), "DwmExtendFrameIntoClientArea")) fn(window, &margins);
  }
  void SetCaptionThemeFlags(HWND window, DWORD flags) override {
    struct Options {
      // The mask equals the flags, so the call can switch options on but leaves the others as they
      // were.
      DWORD Flags, Mask;
    } options{flags, flags};
    constexpr int kNonClientAttributes = 1; // WTA_NONCLIENT
    using Fn = HRESULT(WINAPI*)(HWND, int, void*, DWORD);
    if (auto fn = Lookup<Fn>(Theme(), "SetWindowThemeAttribute")) fn(window, kNonClientAttributes, &options, sizeof(options));
  }

private:
  HMODULE Dwm() {
    // A load that failed leaves the handle empty, and the next call tries again.
    if (!dwm_) dwm_.Reset(SystemModule(L"dwmapi.dll"));
    return dwm_.Get();
  }
  HMODULE Theme() {
    if (!theme_) theme_.Reset(SystemModule(L"uxtheme.dll"));
    return theme_.Get();
  }
  TUniqueModule dwm_, theme_;
};

} // namespace

IDesktopComposition& RealDesktopComposition() {
  // Process-wide: it only holds the system DLLs it loaded, which stay loaded for the process.
  static TRealComposition real;
  return real;
}

DWORD CornerPreference(const std::wstring& rounding) {
  if (SameText(rounding, L"TRUE")) return 2;
  if (SameText(rounding, L"FALSE")) return 1;
  if (SameText(rounding, L"SMALL")) return 3;
  return 0;
}

bool MicaRequested(const std::wstring& mica) {
  for (const wchar_t* v : {L"TRUE", L"MICA", L"AUTO", L"UNTINTED", L"ACRYLIC"})
    if (SameText(mica, v)) return true;
  return false;
}

// Build 22631 with dark TRUE and mica ACRYLIC gives {20, 1} and {38, 3}; build 22000 with TRUE and
// MICA gives {20, 1} and {1029, 1}; build 17763 gives only {19, 1}.
std::vector<TDwmWrite> DarkAndBackdropWrites(uint32_t build, const std::wstring& dark, const std::wstring& mica) {
  constexpr uint32_t kDarkAttributeBuild = 19041;
  constexpr uint32_t kMicaBuild = 22000;
  constexpr uint32_t kBackdropTypeBuild = 22523;
  constexpr uint32_t kMicaAttributeBuild = 22494;
  std::vector<TDwmWrite> writes;
  if (SameText(dark, L"TRUE"))
    writes.push_back({build >= kDarkAttributeBuild ? kDwmDarkMode : kDwmDarkModeBefore19041, 1});
  // Before build 22523 the text does not choose the kind of backdrop: the value written is 1 for
  // each accepted text.
  DWORD backdrop = 1;
  if (build >= kBackdropTypeBuild) {
    struct Choice {
      const wchar_t* Text;
      DWORD Value;
    };
    static constexpr Choice kChoices[] = {{L"AUTO", 0}, {L"DISABLE", 1}, {L"MICA", 2}, {L"TRUE", 2},
                                          {L"ACRYLIC", 3}, {L"UNTINTED", 4}};
    for (const auto& c : kChoices)
      if (SameText(mica, c.Text)) backdrop = c.Value;
  }
  if (build >= kMicaBuild && MicaRequested(mica)) {
    // Newest bound first, since a new build also meets the older bounds.
    DWORD attribute = build >= kBackdropTypeBuild    ? kDwmSystemBackdrop
                      : build >= kMicaAttributeBuild ? kDwmMicaBuild22494
                                                     : kDwmMicaBuild22000;
    writes.push_back({attribute, backdrop});
  }
  return writes;
}

// A null pointer means the value is missing. The start menu colour goes before the accent colour;
// with neither, State is still set while Flags and Colour stay 0.
TAccent AccentFor(uint32_t build, const DWORD* startColorMenu, const DWORD* accentColorMenu) {
  TAccent accent;
  bool acrylic = build >= kAcrylicFromBuild;
  accent.State = acrylic ? kAcrylicAccent : kBlurAccent;
  const DWORD* colour = startColorMenu ? startColorMenu : accentColorMenu;
  if (colour) {
    accent.Flags = acrylic ? kAcrylicFlags : kBlurFlags;
    // Clears the top bit: 0xFF123456 becomes 0x7F123456.
    accent.Colour = *colour & 0x7FFFFFFF;
  }
  return accent;
}

TAccent UserAccentFor(uint32_t build) {
  IRegistryProbe& registry = RegistryProbe();
  DWORD start = 0, accent = 0;
  bool hasStart = registry.ReadNumber(HKEY_CURRENT_USER, kAccentKey, L"StartColorMenu", KEY_READ, start);
  // Read only when the first value is missing, as AccentFor would not use it otherwise.
  bool hasAccent = !hasStart && registry.ReadNumber(HKEY_CURRENT_USER, kAccentKey, L"AccentColorMenu", KEY_READ, accent);
  return AccentFor(build, hasStart ? &start : nullptr, hasAccent ? &accent : nullptr);
}
