#pragma once
// Runs one archive operation on a work thread while the calling thread serves
// the caller's callbacks: 7-Zip reports progress from its coder threads, but
// the library promises every callback on the thread that called the export.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class TCallerChannel {
public:
  TCallerChannel();
  ~TCallerChannel();
  TCallerChannel(const TCallerChannel&) = delete;
  TCallerChannel& operator=(const TCallerChannel&) = delete;

  // Runs work on a new thread and serves requests until it returns. The
  // progress function is called on this thread with the latest values; an
  // empty one is never called, and progress then wakes nobody.
  // Returns false when no thread could be started (work did not run).
  using TProgressFn = std::function<bool(const std::wstring& path, uint64_t done, uint64_t total)>;
  bool Run(const std::function<void()>& work, const TProgressFn& progress);

  // From any thread: records progress; false once the caller asked to stop.
  bool Progress(const std::wstring& path, uint64_t done, uint64_t total);
  void SetTotal(uint64_t total);
  void SetCompleted(uint64_t done);
  void SetCurrentPath(const std::wstring& path);
  bool StopRequested();
  // From the work thread: runs fn on the calling thread and waits for it.
  int32_t CallOnCaller(const std::function<int32_t()>& fn);

private:
  void Serve(const TProgressFn& progress);

  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  bool done_ = false;
  bool stop_ = false;
  bool progressDirty_ = false;
  bool listened_ = true; // someone takes progress: each change wakes the caller
  std::wstring path_;
  uint64_t completed_ = 0;
  uint64_t total_ = 0;
  const std::function<int32_t()>* request_ = nullptr;
  int32_t answer_ = 0;
  bool answered_ = false;
};
