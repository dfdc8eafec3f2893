#pragma once
// A test's own run: made fresh, bound for the test's scope, and whatever was
// bound before is bound again at its end (so a fresh run inside another nests).
// Bind seams to fakes after the run is bound:
//   TFreshRun<TScriptRun, BindScriptRun> run;
//   TSeamScope<BindFileSystem> fs(&fakeFileSystem);
#include <memory>

template <typename TRun, auto Bind>
class TFreshRun {
public:
  TFreshRun() : previous_(Bind(run_.get())) {}
  ~TFreshRun() { Bind(previous_); }
  TFreshRun(const TFreshRun&) = delete;
  TFreshRun& operator=(const TFreshRun&) = delete;

  TRun& operator*() const { return *run_; }
  TRun* operator->() const { return run_.get(); }

private:
  // On the heap: a whole run is too big for a test thread's stack.
  std::unique_ptr<TRun> run_ = std::make_unique<TRun>();
  TRun* previous_;
};
