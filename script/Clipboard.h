#pragma once
// The clipboard's text as "Get Clipboard" and "Set Clipboard" use it, behind
// a seam so that tests can steer a clipboard that is busy or refuses text.
#include <string>

class IClipboard {
public:
  virtual ~IClipboard() = default;
  // False when the clipboard cannot be opened or holds no text.
  virtual bool ReadText(std::wstring& text) = 0;
  // False when the clipboard cannot be opened or refuses the text.
  virtual bool WriteText(const std::wstring& text) = 0;
};

// The run's clipboard: the system's unless a test bound its own.
IClipboard& Clipboard();
// Binds CLIPBOARD in the bound run; nullptr binds the system's again. Returns
// the previous binding.
IClipboard* BindClipboard(IClipboard* clipboard);
IClipboard& SystemClipboard();
