/*
 * Links a work thread to the thread that called Run, which stays in Serve and there runs posted
 * requests and the progress function until the work has ended. One lock guards the state that
 * changes meanwhile, and one condition variable announces every change, so each waiter tests its
 * own condition again after waking. Callbacks run with the lock released, so the work can keep
 * recording progress.
 */
#include "CallerChannel.h"

#include "archive/OwnedHandle.h"

namespace {
// Progress reaches the caller at most this often; a change of file always goes through.
constexpr DWORD kProgressIntervalMs = 25;

// Points into Run's stack frame and at the channel's private fields; Run keeps both alive by
// waiting for the thread.
struct TThreadStart {
  const std::function<void()>* work;
  TCallerChannel* channel;
  SRWLOCK* lock;
  CONDITION_VARIABLE* changed;
  bool* done;
};

DWORD WINAPI WorkThread(void* param) {
  auto* start = static_cast<TThreadStart*>(param);
  (*start->work)();
  // Set under the lock, so the change cannot fall between Serve's test of done_ and its sleep and
  // be missed.
  AcquireSRWLockExclusive(start->lock);
  *start->done = true;
  ReleaseSRWLockExclusive(start->lock);
  WakeAllConditionVariable(start->changed);
  return 0;
}
} // namespace

TCallerChannel::TCallerChannel() = default;
TCallerChannel::~TCallerChannel() = default;

bool TCallerChannel::Run(const std::function<void()>& work, const TProgressFn& progress) {
  // Set before the thread exists, which lets the other methods read it without the lock.
  listened_ = static_cast<bool>(progress);
  TThreadStart start{&work, this, &lock_, &changed_, &done_};
  TOwnedKernel thread(CreateThread(nullptr, 0, WorkThread, &start, 0, nullptr));
  if (!thread)
    return false;
  Serve(progress);
  // Serve may return while the thread still has to use start for its final wake, so start must
  // outlive the thread.
  WaitForSingleObject(thread.Get(), INFINITE);
  return true;
}

void TCallerChannel::Serve(const TProgressFn& progress) {
  // Dated back by one interval so that the first progress goes out at once.
  DWORD lastProgress = GetTickCount() - kProgressIntervalMs;
  std::wstring lastPath;
  AcquireSRWLockExclusive(&lock_);
  for (;;) {
    // A request stays posted until its sender collects the answer; answered_ keeps it from running
    // twice.
    if (request_ && !answered_) {
      const auto* fn = request_;
      ReleaseSRWLockExclusive(&lock_);
      int32_t answer = (*fn)();
      AcquireSRWLockExclusive(&lock_);
      answer_ = answer;
      answered_ = true;
      WakeAllConditionVariable(&changed_);
      continue;
    }
    DWORD now = GetTickCount();
    // done_ makes the last recorded progress due at once, so it is delivered before the loop ends.
    bool due = progressDirty_ && (now - lastProgress >= kProgressIntervalMs || path_ != lastPath || done_);
    if (due && progress) {
      std::wstring path = path_;
      uint64_t done = completed_, total = total_;
      // Cleared before the lock is released, so progress recorded during the callback marks it
      // dirty again.
      progressDirty_ = false;
      ReleaseSRWLockExclusive(&lock_);
      bool goOn = progress(path, done, total);
      AcquireSRWLockExclusive(&lock_);
      lastProgress = GetTickCount();
      lastPath = path;
      if (!goOn)
        stop_ = true;
      continue;
    }
    if (done_)
      break;
    // Progress held back by the interval needs a timed wake, as no further signal may come.
    SleepConditionVariableSRW(&changed_, &lock_, progressDirty_ && listened_ ? kProgressIntervalMs : INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&lock_);
}

bool TCallerChannel::Progress(const std::wstring& path, uint64_t done, uint64_t total) {
  AcquireSRWLockExclusive(&lock_);
  path_ = path;
  completed_ = done;
  total_ = total;
  progressDirty_ = true;
  bool stop = stop_;
  ReleaseSRWLockExclusive(&lock_);
  if (listened_)
    WakeAllConditionVariable(&changed_);
  return !stop;
}

void TCallerChannel::SetTotal(uint64_t total) {
  AcquireSRWLockExclusive(&lock_);
  total_ = total;
  progressDirty_ = true;
  ReleaseSRWLockExclusive(&lock_);
  if (listened_)
    WakeAllConditionVariable(&changed_);
}

void TCallerChannel::SetCompleted(uint64_t done) {
  AcquireSRWLockExclusive(&lock_);
  completed_ = done;
  progressDirty_ = true;
  ReleaseSRWLockExclusive(&lock_);
  if (listened_)
    WakeAllConditionVariable(&changed_);
}

void TCallerChannel::SetCurrentPath(const std::wstring& path) {
  AcquireSRWLockExclusive(&lock_);
  path_ = path;
  progressDirty_ = true;
  ReleaseSRWLockExclusive(&lock_);
  if (listened_)
    WakeAllConditionVariable(&changed_);
}

bool TCallerChannel::StopRequested() {
  AcquireSRWLockShared(&lock_);
  bool stop = stop_;
  ReleaseSRWLockShared(&lock_);
  return stop;
}

// Blocks until fn has run, so fn can be passed by address. On the serving thread itself it would
// wait forever.
int32_t TCallerChannel::CallOnCaller(const std::function<int32_t()>& fn) {
  AcquireSRWLockExclusive(&lock_);
  while (request_) // one request at a time
    SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  request_ = &fn;
  answered_ = false;
  WakeAllConditionVariable(&changed_);
  while (!answered_)
    SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  int32_t answer = answer_;
  request_ = nullptr;
  answered_ = false;
  ReleaseSRWLockExclusive(&lock_);
  // Lets another sender waiting for request_ to clear go on.
  WakeAllConditionVariable(&changed_);
  return answer;
}
