/*
 * Hosts an ActiveX movie control in a panel window and reads a movie's frame size from its file
 * header. LoadMovie drives the work: CreateControl registers the setup's copy when that is newer
 * than the system's controls and then creates the control, and a control that does not report a
 * full load is destroyed, registered again and tried once more. Frame size and options then decide
 * the bounds, after which looping is set and a click is sent. The system work on controls goes
 * through MovieControls(); RealMovieControls supplies the implementation that does it.
 */
#include "dialogs/MoviePanel.h"

#include <oaidl.h>
#include <objbase.h>

#include <algorithm>

#include "foundation/EngineMessages.h"
#include "foundation/Handles.h"
#include "foundation/SystemInfo.h"
#include "system/Automation.h"

namespace {

constexpr wchar_t kControlProgId[] = L"ShockwaveFlash.ShockwaveFlash";
constexpr wchar_t kSystemControlName[] = L"flash.ocx";
constexpr wchar_t kSetupCopyProbeName[] = L"myflash.ocx";
constexpr wchar_t kSystemControlPattern[] = L"*flash*.ocx";
// The host window class of the system's ActiveX host library.
constexpr wchar_t kAxHostClass[] = L"AtlAxWin";
constexpr DISPID kMovieDispId = 102;
constexpr DISPID kLoopDispId = 106;
constexpr int kFullyLoaded = 100;
constexpr size_t kFrameRectOffset = 8;
constexpr int kTwipsPerPixel = 20;
// The control sits inside the movie's frame by this much when it is not scaled.
constexpr int kUnscaledInset = 2;

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // With a buffer that is too small the call returns the needed size, so only a length below
  // MAX_PATH is a real path. Callers take the empty string as failure.
  return n && n < MAX_PATH ? std::wstring(folder, n) : std::wstring();
}

uint64_t VersionOf(const std::wstring& path) {
  TFileVersion v;
  // Puts High in the upper 32 bits so that a plain integer comparison orders versions: High 9 and
  // Low 1 give 0x0000000900000001. A file without a readable version gives 0, below any real one.
  return GetFileVersionNumbers(path, v) ? (static_cast<uint64_t>(v.High) << 32) | v.Low : 0;
}

class TRealMovieControls : public IMovieControls {
public:
  uint64_t HighestSystemVersion() override {
    std::wstring folder = SystemFolder();
    if (folder.empty()) return 0;
    WIN32_FIND_DATAW found{};
    TUniqueFind find(FindFirstFileW((folder + L"\\" + kSystemControlPattern).c_str(), &found));
    if (!find) return 0;
    uint64_t highest = 0;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        highest = std::max(highest, VersionOf(folder + L"\\" + found.cFileName));
    } while (FindNextFileW(find.Get(), &found));
    return highest;
  }
  uint64_t SetupCopyVersion(const std::wstring& setupCopy) override {
    std::wstring folder = SystemFolder();
    if (setupCopy.empty() || folder.empty()) return 0;
    std::wstring probe = folder + L"\\" + kSetupCopyProbeName;
    // Reads the version from a temporary copy in the system folder, under a name of its own so
    // that the installed control is not overwritten. If that copy cannot be written the result is
    // 0, and CreateControl does not prefer the setup's copy.
    if (!CopyFileW(setupCopy.c_str(), probe.c_str(), FALSE)) return 0;
    uint64_t version = VersionOf(probe);
    DeleteFileW(probe.c_str());
    return version;
  }
  bool Register(const std::wstring& setupCopy, bool copyFirst) override {
    std::wstring folder = SystemFolder();
    if (folder.empty()) return false;
    std::wstring target = folder + L"\\" + kSystemControlName;
    // The result is not checked: when the copy fails, a control already at the target can still be
    // loaded and registered.
    if (copyFirst && !setupCopy.empty()) CopyFileW(setupCopy.c_str(), target.c_str(), FALSE);
    TUniqueModule module(LoadLibraryExW(target.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module.Get(), "DllRegisterServer"))) : nullptr;
    if (!fn) return false;
    fn();
    // True means that the registration function was found and called, not that it succeeded;
    // whether it worked shows in the next Create.
    return true;
  }
  // Returns the host window, or null with notRegistered telling whether registering could help.
  // The flag is set only for an unknown ProgID or an unregistered class; other failures leave it
  // false, so CreateControl does not retry them.
  HWND Create(HWND panel, const std::wstring& movie, bool& notRegistered) override {
    notRegistered = false;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kControlProgId, &clsid))) {
      notRegistered = true;
      return nullptr;
    }
    TComPtr<IUnknown> probe;
    // A trial instance, because the host window alone would not report why a control could not be
    // made.
    HRESULT made = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, probe.OutVoid());
    if (made == REGDB_E_CLASSNOTREG) notRegistered = true;
    if (FAILED(made) || !HostLibrary()) return nullptr;
    RECT client{};
    GetClientRect(panel, &client);
    // The host class takes its window text as the name of the control to create, so the ProgID
    // goes where a caption normally would. HostLibrary must have registered the class before this
    // call.
    HWND host = CreateWindowExW(0, kAxHostClass, kControlProgId, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                client.right, client.bottom, panel, nullptr, GetModuleHandleW(nullptr), nullptr);
    TAutomation control = Dispatch(host);
    TVariant value = TVariant::Text(movie);
    // If the text could not be allocated or the movie not set, the host window is destroyed here,
    // so a null result leaves no child in the panel.
    if (!control || !V_BSTR(&value.Get()) || FAILED(control.Put(kMovieDispId, std::move(value)))) {
      if (host) DestroyWindow(host);
      return nullptr;
    }
    return host;
  }
  int PercentLoaded(HWND control) override {
    TAutomation movie = Dispatch(control);
    TVariant result, number;
    // Each failure reads as 0 percent, which LoadMovie treats like a movie that did not load.
    if (!movie || FAILED(movie.Call(L"PercentLoaded", {}, &result))) return 0;
    return SUCCEEDED(VariantChangeType(&number.Get(), &result.Get(), 0, VT_I4)) ? V_I4(&number.Get()) : 0;
  }
  void SetLoop(HWND control, bool loop) override {
    if (TAutomation movie = Dispatch(control)) movie.Put(kLoopDispId, TVariant::Bool(loop));
  }
  // Simulates a left click at client position 0, 0.
  void Activate(HWND control) override { SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, 0); }
  void Destroy(HWND control) override {
    if (control && IsWindow(control)) DestroyWindow(control);
  }

private:
  using GetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);
  // atl.dll from the system folder, its host class registered once. Process-wide: the
  // library stays loaded and its window class registered for the process.
  GetControlFn HostLibrary() {
    // The initialiser runs once per process and its result is kept, a null from a failure
    // included, so a missing library is not looked for again.
    static GetControlFn getControl = [] () -> GetControlFn {
      std::wstring folder = SystemFolder();
      HMODULE atl = folder.empty() ? nullptr : LoadLibraryExW((folder + L"\\atl.dll").c_str(), nullptr, 0);
      using InitFn = BOOL(WINAPI*)();
      auto init = atl ? reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit"))) : nullptr;
      if (!init || !init()) return nullptr;
      return reinterpret_cast<GetControlFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    }();
    return getControl;
  }
  TAutomation Dispatch(HWND host) {
    TComPtr<IDispatch> dispatch;
    GetControlFn getControl = host ? HostLibrary() : nullptr;
    TComPtr<IUnknown> unknown;
    if (getControl && SUCCEEDED(getControl(host, unknown.Out())) && unknown)
      unknown->QueryInterface(IID_IDispatch, dispatch.OutVoid());
    return TAutomation(std::move(dispatch));
  }
};


HWND CreateControl(HWND panel, const std::wstring& movie, const TMoviePanelOptions& options) {
  IMovieControls& controls = MovieControls();
  const std::wstring& copy = MoviePanelSettings().SetupCopy;
  if (!copy.empty()) {
    uint64_t highest = controls.HighestSystemVersion();
    uint64_t own = controls.SetupCopyVersion(copy);
    // An equal version registers nothing. With no control in the system highest is 0, so any copy
    // with a readable version is registered.
    if (own > highest || (highest == 0 && own > 0)) controls.Register(copy, options.AutoRegister);
  }
  bool notRegistered = false;
  HWND control = controls.Create(panel, movie, notRegistered);
  // One retry, and only when registration was the reason; another failure returns null to
  // LoadMovie.
  if (!control && notRegistered && controls.Register(copy, options.AutoRegister))
    control = controls.Create(panel, movie, notRegistered);
  return control;
}

} // namespace

IMovieControls& RealMovieControls() {
  static TRealMovieControls real; // no state of its own
  return real;
}


std::optional<TSwfFrameSize> SwfFrameSizeOf(std::string_view header) {
  if (header.size() <= kFrameRectOffset) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data()) + kFrameRectOffset;
  size_t available = (header.size() - kFrameRectOffset) * 8;
  size_t bit = 0;
  // Reads count bits, highest bit of each byte first, and moves the shared position on; a field
  // running past the data gives no value. Counts come from a 5-bit number, so they are at most 31
  // and fit the 32-bit result.
  auto read = [&](unsigned count) -> std::optional<uint32_t> {
    if (bit + count > available) return std::nullopt;
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++bit) value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    return value;
  };
  auto signedField = [&](unsigned count) -> std::optional<int32_t> {
    auto raw = read(count);
    if (!raw) return std::nullopt;
    if (count == 0) return 0;
    // Two's complement in COUNT bits.
    int64_t v = *raw;
    // A set top bit means a negative number: the four bits 1011 read as 11, and 11 - 16 gives -5.
    if (*raw & (1u << (count - 1))) v -= int64_t{1} << count;
    return static_cast<int32_t>(v);
  };
  auto n = read(5);
  if (!n) return std::nullopt;
  // The order of these reads is the order of the fields in the file, since each one moves the bit
  // position on.
  auto xMin = signedField(*n), xMax = signedField(*n), yMin = signedField(*n), yMax = signedField(*n);
  if (!xMin || !xMax || !yMin || !yMax) return std::nullopt;
  // Converts the maxima to whole pixels, dropping fractions: 11000 by 8000 becomes 550 by 400.
  return TSwfFrameSize{*xMax / kTwipsPerPixel, *yMax / kTwipsPerPixel};
}

std::optional<TSwfFrameSize> ReadSwfFrameSize(const std::wstring& path) {
  TUniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  // The rectangle takes at most 5 + 4 * 31 bits after the 8 header bytes.
  char header[kFrameRectOffset + 17];
  DWORD read = 0;
  if (!ReadFile(file.Get(), header, sizeof(header), &read, nullptr)) return std::nullopt;
  // Passes on only the bytes actually read, so a short file ends in no size. The largest
  // rectangle, 129 bits, needs 17 bytes.
  return SwfFrameSizeOf(std::string_view(header, read));
}

TMoviePanelResult LoadMovie(HWND panel, const std::wstring& movie, const TMoviePanelOptions& options) {
  TMoviePanelResult result;
  IMovieControls& controls = MovieControls();
  auto fail = [&] {
    result.Control = nullptr;
    result.FailureText = EngineMessage(emFlashFailed);
    return result;
  };
  HWND control = CreateControl(panel, movie, options);
  if (!control) return fail();
  // Covers a control that was created but does not work: it must be destroyed before the second
  // attempt, or two hosts would sit in the panel.
  if (controls.PercentLoaded(control) < kFullyLoaded) {
    controls.Destroy(control);
    if (!controls.Register(MoviePanelSettings().SetupCopy, options.AutoRegister)) return fail();
    control = CreateControl(panel, movie, options);
    if (!control) return fail();
    if (controls.PercentLoaded(control) < kFullyLoaded) {
      controls.Destroy(control);
      return fail();
    }
  }
  result.Control = control;
  std::optional<TSwfFrameSize> frame = ReadSwfFrameSize(movie);
  RECT client{};
  GetClientRect(panel, &client);
  // The new panel size is only reported in the result; this function does not resize the panel.
  // The local client rectangle takes the frame size, so scaling below already uses it.
  if (options.AutoSize && frame) {
    result.PanelClient = SIZE{frame->Width, frame->Height};
    client = RECT{0, 0, frame->Width, frame->Height};
  }
  // Scaled, the control fills the client area; unscaled, a 550 x 400 frame gives 548 x 398.
  // Unscaled without a readable frame, the bounds stay empty and the control keeps the size Create
  // gave it.
  if (options.AutoScale) result.ControlBounds = client;
  else if (frame) result.ControlBounds = RECT{0, 0, frame->Width - kUnscaledInset, frame->Height - kUnscaledInset};
  if (result.ControlBounds) {
    const RECT& r = *result.ControlBounds;
    MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  controls.SetLoop(control, options.Loop);
  controls.Activate(control);
  return result;
}
