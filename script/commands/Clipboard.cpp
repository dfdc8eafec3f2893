// "Get Clipboard" and "Set Clipboard", and the system clipboard behind the seam.
#include "script/Clipboard.h"

#include <windows.h>

#include <cwchar>
#include <memory>

#include "foundation/Application.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"

namespace {

// Another program may hold the clipboard for a moment.
constexpr int kOpenAttempts = 5;
// The pause comes before every attempt but the first, so five attempts sleep four times: a
// clipboard that stays busy costs about 4 x 20 = 80 ms before the session gives up.
constexpr DWORD kOpenRetryMs = 20;

// Holds the clipboard open for one scope. The destructor closes it only if the constructor opened
// it, so every early return in ReadText and WriteText leaves it closed again. Callers must test
// IsOpen first. Copying is barred because a copy would close the clipboard a second time.
class TClipboardSession {
public:
  TClipboardSession() {
    for (int attempt = 0; attempt < kOpenAttempts && !open_; ++attempt) {
      if (attempt) Sleep(kOpenRetryMs);
      open_ = OpenClipboard(Application::Handle()) != FALSE;
    }
  }
  ~TClipboardSession() {
    if (open_) CloseClipboard();
  }
  TClipboardSession(const TClipboardSession&) = delete;
  TClipboardSession& operator=(const TClipboardSession&) = delete;
  bool IsOpen() const { return open_; }

private:
  bool open_ = false;
};

struct TGlobalFree {
  void operator()(void* memory) const { GlobalFree(memory); }
};

class TSystemClipboard : public IClipboard {
public:
  bool ReadText(std::wstring& text) override {
    TClipboardSession session;
    if (!session.IsOpen()) return false;
    // The handle still belongs to the clipboard, so it is locked and copied but not freed, and the
    // copy is made while the session is open.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return false;
    auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
    if (!chars) return false;
    // The block's size bounds the read: its text need not be terminated.
    size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    text.assign(chars, wcsnlen(chars, capacity));
    GlobalUnlock(data);
    return true;
  }

  bool WriteText(const std::wstring& text) override {
    TClipboardSession session;
    // Emptying comes first because it makes this program the clipboard's owner. A failure further
    // down therefore leaves the clipboard empty, not with its earlier content.
    if (!session.IsOpen() || !EmptyClipboard()) return false;
    // SetClipboardData needs a movable block. The extra character holds the terminator: "abc"
    // takes (3 + 1) x 2 = 8 bytes.
    std::unique_ptr<void, TGlobalFree> block(GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t)));
    if (!block) return false;
    auto* chars = static_cast<wchar_t*>(GlobalLock(block.get()));
    if (!chars) return false;
    wmemcpy(chars, text.c_str(), text.size() + 1);
    GlobalUnlock(block.get());
    // The block is unlocked before it is handed over. If the call fails, ownership stays here and
    // the unique_ptr frees the block.
    if (!SetClipboardData(CF_UNICODETEXT, block.get())) return false;
    block.release(); // the clipboard owns it now
    return true;
  }
};

TSystemClipboard systemClipboard;

} // namespace

IClipboard& SystemClipboard() { return systemClipboard; }

namespace {

void CmdGetClipboard(const TCall& call) {
  std::wstring text;
  if (!Clipboard().ReadText(text)) text.clear();
  SetVariable(UpperCase(VariableNameOf(call.Param(1))), text, call.Flow.CurrentCommand + L" Action");
}

void CmdSetClipboard(const TCall& call) {
  // When the text cannot be placed, a second attempt puts an empty string there.
  if (!Clipboard().WriteText(ExpandVariables(call.Param(1)))) Clipboard().WriteText(L"");
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Get Clipboard", CmdGetClipboard, {Required(1)}},
    {L"Set Clipboard", CmdSetClipboard},
};

const TCommandFamily kFamily(kCommands);

} // namespace
