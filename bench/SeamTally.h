// Counts and times the calls made through the file system seams
// (IFileSystem, IFileSecurity): the benchmarks of tree removal print them to
// show where a removal's time goes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/FileUtils.h"

namespace bench {

// Counts and times every call the removal makes through the seams.
struct TCallTally {
  const char* Name;
  long Calls = 0;
  double Ms = 0;
};

// Holds one row of call count and milliseconds per enum constant. There is no locking, so the
// calls timed into one tally must not overlap on several threads.
class TTally {
public:
  // Runs the call exactly once and keeps its result in a local, so the clock is read again before
  // the result goes back to the caller. The call must return a value, since a void result could
  // not be stored. If it throws, neither the time nor the count changes.
  template <typename F>
  auto Time(int kind, F call) {
    Clock::time_point start = Clock::now();
    auto result = call();
    tally_[kind].Ms += Milliseconds(Clock::now() - start);
    ++tally_[kind].Calls;
    return result;
  }
  void Clear() {
    for (TCallTally& t : tally_) t.Calls = 0, t.Ms = 0;
  }
  // Sums row by row; both arrays have kCount rows in the same order, so equal indexes mean the
  // same kind of call.
  void Add(const TTally& other) {
    for (size_t i = 0; i < std::size(tally_); ++i) {
      tally_[i].Calls += other.tally_[i].Calls;
      tally_[i].Ms += other.tally_[i].Ms;
    }
  }
  // Prints averages, leaving out kinds that were not called. With 30 calls over 4 rounds a row
  // shows 7.5 calls. The rounds must be above zero, as they are the divisor.
  void Print(int rounds) const {
    for (const TCallTally& t : tally_)
      if (t.Calls)
        std::printf("    %-16s %7.1f calls  %8.1f ms per removal\n", t.Name, double(t.Calls) / rounds, t.Ms / rounds);
  }
  // These constants index tally_, so their order must match the names in its initializer. A new
  // kind goes before kCount, with its name at the same position; otherwise rows print under the
  // wrong name or have none.
  enum { kList, kProbe, kSetAttributes, kRemoveFile, kDeleteOnClose, kRemoveFolder, kExists, kLinkCount,
         kReadOwner, kSetOwner, kGrant, kCount };

private:
  TCallTally tally_[kCount] = {{"List"},         {"Probe"},     {"SetAttributes"}, {"RemoveFile"},
                               {"DeleteOnClose"}, {"RemoveFolder"}, {"Exists"},     {"LinkCount"},
                               {"ReadOwner"},     {"SetOwner"},  {"GrantFullCtrl"}};
};

// Forwards to the real file system and returns its results and output arguments unchanged. It
// holds references only, so the real object and the tally must outlive it.
class TTimedFileSystem final : public IFileSystem {
public:
  TTimedFileSystem(IFileSystem& real, TTally& tally) : real_(real), tally_(tally) {}
  std::vector<TFolderEntry> List(const std::wstring& maskPath) override {
    return tally_.Time(TTally::kList, [&] { return real_.List(maskPath); });
  }
  bool Probe(const std::wstring& path, TFolderEntry& entry) override {
    return tally_.Time(TTally::kProbe, [&] { return real_.Probe(path, entry); });
  }
  bool SetAttributes(const std::wstring& path, DWORD attributes) override {
    return tally_.Time(TTally::kSetAttributes, [&] { return real_.SetAttributes(path, attributes); });
  }
  bool RemoveFile(const std::wstring& path) override {
    return tally_.Time(TTally::kRemoveFile, [&] { return real_.RemoveFile(path); });
  }
  bool DeleteOnClose(const std::wstring& path) override {
    return tally_.Time(TTally::kDeleteOnClose, [&] { return real_.DeleteOnClose(path); });
  }
  bool RemoveFolder(const std::wstring& path) override {
    return tally_.Time(TTally::kRemoveFolder, [&] { return real_.RemoveFolder(path); });
  }
  bool Exists(const std::wstring& path) override {
    return tally_.Time(TTally::kExists, [&] { return real_.Exists(path); });
  }
  bool LinkCount(const std::wstring& path, DWORD& links) override {
    return tally_.Time(TTally::kLinkCount, [&] { return real_.LinkCount(path, links); });
  }
  // Passed through untimed: it has no row in the tally, so its cost does not appear in the
  // printout.
  bool SetCompression(const std::wstring& path, USHORT format) override { return real_.SetCompression(path, format); }

private:
  IFileSystem& real_;
  TTally& tally_;
};

class TTimedFileSecurity final : public IFileSecurity {
public:
  TTimedFileSecurity(IFileSecurity& real, TTally& tally) : real_(real), tally_(tally) {}
  bool ReadOwner(const std::wstring& path, bool isFolder, std::vector<BYTE>& owner, DWORD& error) override {
    return tally_.Time(TTally::kReadOwner, [&] { return real_.ReadOwner(path, isFolder, owner, error); });
  }
  bool SetOwner(const std::wstring& path, bool isFolder, const std::vector<BYTE>& sid) override {
    return tally_.Time(TTally::kSetOwner, [&] { return real_.SetOwner(path, isFolder, sid); });
  }
  bool GrantFullControl(const std::wstring& path, bool isFolder, const std::vector<BYTE>& sid,
                        bool containerInherit) override {
    return tally_.Time(TTally::kGrant, [&] { return real_.GrantFullControl(path, isFolder, sid, containerInherit); });
  }

private:
  IFileSecurity& real_;
  TTally& tally_;
};

// Binds the timed seams for its lifetime.
class TTallyScope {
public:
  // Each wrapper takes the current seam before the binding replaces it. In the opposite order a
  // wrapper would forward to itself and recurse without end. This relies on the members being
  // declared in this order.
  explicit TTallyScope(TTally& tally)
      : fs_(FileSystem(), tally), security_(FileSecurity(), tally), realFs_(BindFileSystem(&fs_)),
        realSecurity_(BindFileSecurity(&security_)) {}
  // The body runs before the members are destroyed, so the seams stop pointing at the wrappers
  // while these still exist. Nested scopes must end in reverse order.
  ~TTallyScope() {
    BindFileSystem(realFs_);
    BindFileSecurity(realSecurity_);
  }
  // The bound pointers address this object's own members, and a copy would restore the seams a
  // second time.
  TTallyScope(const TTallyScope&) = delete;
  TTallyScope& operator=(const TTallyScope&) = delete;

private:
  TTimedFileSystem fs_;
  TTimedFileSecurity security_;
  IFileSystem* realFs_;
  IFileSecurity* realSecurity_;
};

} // namespace bench
