#pragma once
// The windows shown while the setup prepares itself: the splash picture
// ("setup.bmp" beside the setup) and the preparation window with its logo,
// a line of text and a progress bar of the dialogs built.
#include <windows.h>

#include <memory>
#include <string>

#include "foundation/PngImage.h"
#include "foundation/Seam.h"

// Window effects Wine accepts and does not draw; tests bind a recorder.
class IStartupWindowEffects {
public:
  virtual ~IStartupWindowEffects() = default;
  // Rounded window corners (the Windows 11 corner preference).
  virtual void SetRoundCorners(HWND window) = 0;
  // Blurred, see-through background (Windows 10 and later).
  virtual void EnableAccentBlur(HWND window) = 0;
};
// Binds EFFECTS in the bound run and returns the previous binding; nullptr
// binds the real effects again.
IStartupWindowEffects* BindStartupWindowEffects(IStartupWindowEffects* effects);
IStartupWindowEffects& RealStartupWindowEffects();

// What the preparation window looks like on a Windows version.
struct TStartupLook {
  bool NewStyle = true;     // logo and large text (XP and later); else the icon and the plain label
  bool WhiteText = false;   // Windows 10 and later
  bool Borderless = false;  // Windows 10 and later: no border, blurred background, no caption text
  bool Translucent = false; // Windows 8 and 8.1: alpha blended
};
TStartupLook StartupLookFor(uint32_t major, uint32_t minor);

// Where the preparation window goes: beside and below the splash (SPLASH is
// null when none is shown), kept 45 pixels off the bottom and 25 off the right
// edge of the screen; centred without a splash.
POINT PreparationWindowPosition(const RECT* splash, SIZE window, SIZE screen);

// Borderless window showing a bitmap at its own size.
class TSetupSplash {
public:
  TSetupSplash() = default;
  ~TSetupSplash();
  TSetupSplash(const TSetupSplash&) = delete;
  TSetupSplash& operator=(const TSetupSplash&) = delete;

  // Loads a .bmp file and makes the window of its size; false when the file is not a usable bitmap.
  bool LoadPicture(const std::wstring& path);
  // Centres the window on the screen, shows and paints it.
  void ShowCentred();
  void Repaint();
  HWND Handle() const { return window_; }

private:
  HWND window_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  SIZE size_{};
  static LRESULT Proc(HWND, UINT, WPARAM, LPARAM);
};

class TSetupInit {
public:
  static constexpr int kClientWidth = 369;
  static constexpr int kClientHeight = 89;
  // Child control ids.
  static constexpr int kIdImage1 = 101;
  static constexpr int kIdImage2 = 102;
  static constexpr int kIdGlowLabel1 = 103;
  static constexpr int kIdLabel1 = 104;
  static constexpr int kIdProgressBar = 105;
  static constexpr int kIdLogo = 106;

  // Creates the (hidden) window; with the new look writes the logo resource of
  // RESOURCES (nullptr: the engine) to SUPPORTDIR + "kestrune.png" and shows it.
  explicit TSetupInit(const std::wstring& supportDir, HMODULE resources = nullptr);
  ~TSetupInit();
  TSetupInit(const TSetupInit&) = delete;
  TSetupInit& operator=(const TSetupInit&) = delete;

  // Sets the caption and text, shows the window at its place and paints it.
  void Show(POINT topLeft);
  void SetProgress(int position, int maximum);
  void StepProgress();
  // Loads the logo from a .png file; false (the old picture kept) when it cannot be read.
  bool LoadLogo(const std::wstring& path);
  bool LogoShown() const;
  void Repaint();
  HWND Handle() const { return window_; }
  SIZE WindowSize() const;
  const TStartupLook& Look() const { return look_; }

private:
  HWND window_ = nullptr;
  HWND logo_ = nullptr;
  HBRUSH background_ = nullptr;
  COLORREF backgroundColour_ = 0;
  TStartupLook look_;
  TPngPicture logoPicture_;
  void PaintLogo(HDC dc) const;
  static LRESULT Proc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT LogoProc(HWND, UINT, WPARAM, LPARAM);
};

// The start-up windows a run shows and the effects they ask for.
struct TStartupWindowsState {
  TSeam<IStartupWindowEffects> Effects{RealStartupWindowEffects()};
  std::unique_ptr<TSetupSplash> Splash;
  std::unique_ptr<TSetupInit> SetupInit;
};
// The bound run's.
TStartupWindowsState& StartupWindowsState();

// The splash while it is shown (tests), or null.
HWND StartupSplashWindow();

// The start-up's use of the windows above.
void ShowStartupWindows();
void SetStartupProgress(int position, int maximum);
void StepStartupProgress();
void ReloadStartupLogo(const std::wstring& picturePath);
void CloseStartupWindows();
HWND StartupOwnerWindow(); // the preparation window, or null
