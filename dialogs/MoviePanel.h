#pragma once
// The movie panel of dialog files (TFlashFrame): finds or registers the
// system's movie control, creates it in the panel playing the movie and sizes
// both from the movie's header. Where no working control can be made the
// panel shows "Unable to play Flash movie" and nothing else happens.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TSwfFrameSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TSwfFrameSize&) const = default;
};
// The frame size in pixels from the bytes of an uncompressed movie's header
// (the rectangle at byte 8, in twips); nothing when the bytes are too few.
std::optional<TSwfFrameSize> SwfFrameSizeOf(std::string_view header);
// The same from a file; nothing when it cannot be opened or read.
std::optional<TSwfFrameSize> ReadSwfFrameSize(const std::wstring& path);

// The system side of the movie control; tests bind a recording fake.
class IMovieControls {
public:
  virtual ~IMovieControls() = default;
  // The highest file version among "*flash*.ocx" in the system folder; 0 when none.
  virtual uint64_t HighestSystemVersion() = 0;
  // The file version of the setup's own copy, read from a copy placed in the system folder; 0 when none.
  virtual uint64_t SetupCopyVersion(const std::wstring& setupCopy) = 0;
  // Optionally copies the setup's copy over the system's "flash.ocx", then
  // registers that file; true when its registration export was called.
  virtual bool Register(const std::wstring& setupCopy, bool copyFirst) = 0;
  // The control made inside the panel with the movie set; nullptr on failure,
  // NOTREGISTERED telling that the control's class is not registered.
  virtual HWND Create(HWND panel, const std::wstring& movie, bool& notRegistered) = 0;
  virtual int PercentLoaded(HWND control) = 0;
  virtual void SetLoop(HWND control, bool loop) = 0;
  // A left-button press at (0, 0) wakes the control.
  virtual void Activate(HWND control) = 0;
  virtual void Destroy(HWND control) = 0;
};
IMovieControls& MovieControls();
// The system's control, what a run's seam binds first.
IMovieControls& RealMovieControls();
// Binds a replacement (nullptr: the real one again); returns the previous binding.
IMovieControls* BindMovieControls(IMovieControls* replacement);

// The setup's own copy of the control, named by the control binding; empty when none.
struct TMoviePanelSettings {
  std::wstring SetupCopy;
};
TMoviePanelSettings& MoviePanelSettings();

struct TMoviePanelOptions {
  bool AutoSize = false;
  bool AutoRegister = true;
  bool AutoScale = true;
  bool Loop = false;
};
struct TMoviePanelResult {
  HWND Control = nullptr;
  std::wstring FailureText;           // the panel's caption when no control plays
  std::optional<SIZE> PanelClient;    // the panel's new client size (AutoSize)
  std::optional<RECT> ControlBounds;  // where the control sits in the panel
};
// Plays MOVIE in the panel; the panel's window is moved and sized by the caller from the result.
TMoviePanelResult LoadMovie(HWND panel, const std::wstring& movie, const TMoviePanelOptions& options);
