#pragma once
// Worker threads around the archive library: extract (or test), compress
// and delete, each reporting per-file progress and stopping on a cancel.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/VekLibApi.h"
#include "foundation/Workers.h"

// Items of a delimited text: separated by "|" and by unquoted blanks or
// control characters; double quotes group an item, a doubled quote inside
// stands for one.
std::vector<std::wstring> SplitItemText(const std::wstring& text);
// The reverse: items joined by "|", quoted where they hold a blank, a control
// character, a quote or a bar.
std::wstring JoinItemText(const std::vector<std::wstring>& items);

// Progress text of an archive step: "name, 12% complete", or for a deletion
// "12% complete".
int ArchivePercentage(uint64_t completed, uint64_t total);
std::wstring ArchiveProgressText(const std::wstring& path, uint64_t completed, uint64_t total, bool withName);

// Extraction the way the engine does it everywhere: through the helper when
// "vekex.lib" lies beside the executable, else in this process, and when that
// fails on 64-bit Windows or an ARM64 machine through the helper after all.
bool ExtractByRoute(const std::wstring& archive, const std::wstring& password, const std::wstring& target,
                    bool pathFlag, bool overwriteFlag, TArchiveProgressProc progress, std::wstring& errorText);

// Base of the three archive workers: the library's progress callback comes to
// the worker running on the calling thread.
// Each derived class joins the thread in its own destructor, while its inputs live.
class TArchiveWorker : public TWorker {
public:
  bool Success() const { return success_; }
  const std::wstring& ErrorText() const { return errorText_; }
  HWND NotifyWindow = nullptr;
  // Title line before the progress text (empty: none).
  std::wstring Title;

protected:
  void Execute() final;
  virtual bool Run(std::wstring& errorText) = 0;
  // The progress text shows the file name.
  virtual bool ProgressWithName() const { return true; }
  static int32_t VEKAPI ProgressCallback(const wchar_t* path, uint32_t completedLow, uint32_t completedHigh,
                                         uint32_t totalLow, uint32_t totalHigh);

private:
  bool success_ = false;
  std::wstring errorText_;
};

class TDirectExtractMedia : public TArchiveWorker {
public:
  ~TDirectExtractMedia() override { CancelAndJoin(); }
  bool TestOnly = false;
  std::wstring ArchivePath, TargetFolder, Password;
  bool PathFlag = true, OverwriteFlag = false;

protected:
  bool Run(std::wstring& errorText) override;
};

class TDirectCompressMedia : public TArchiveWorker {
public:
  ~TDirectCompressMedia() override { CancelAndJoin(); }
  std::wstring ArchivePath, Password, Switches, FirstItems, SecondItems;
  uint32_t Kind = 0, Mode = 0;

protected:
  bool Run(std::wstring& errorText) override;
};

class TDirectDeleteMedia : public TArchiveWorker {
public:
  ~TDirectDeleteMedia() override { CancelAndJoin(); }
  std::wstring ArchivePath, Password, Items;

protected:
  bool Run(std::wstring& errorText) override;
  bool ProgressWithName() const override { return false; }
};
