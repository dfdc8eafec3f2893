#pragma once
// The binding behind every platform seam: the production implementation and
// the one bound now. Tests bind fakes from their own thread while workers
// may read the binding, so the pointer is atomic; a binding itself is only
// changed between runs.
#include <atomic>

template <typename Interface>
class TSeam {
public:
  constexpr explicit TSeam(Interface& real) : real_(&real), bound_(&real) {}
  TSeam(const TSeam&) = delete;
  TSeam& operator=(const TSeam&) = delete;

  Interface& Get() const { return *bound_.load(std::memory_order_acquire); }
  Interface& Real() const { return *real_; }
  // nullptr binds the real implementation again. Returns the previous
  // replacement, or nullptr when the real one was bound.
  Interface* Bind(Interface* replacement) {
    Interface* previous = bound_.exchange(replacement ? replacement : real_, std::memory_order_acq_rel);
    return previous == real_ ? nullptr : previous;
  }

private:
  Interface* const real_;
  std::atomic<Interface*> bound_;
};

namespace seam_detail {
template <typename BindFn>
struct TBindTraits;
template <typename Interface>
struct TBindTraits<Interface* (*)(Interface*)> {
  using TInterface = Interface;
};
} // namespace seam_detail

// Binds a replacement through a seam's bind function for one scope and
// restores whatever was bound before, so scopes nest:
//   TSeamScope<BindBitness> bind(&fakeBitness);
template <auto Bind>
class TSeamScope {
public:
  using TInterface = typename seam_detail::TBindTraits<decltype(Bind)>::TInterface;

  explicit TSeamScope(TInterface* replacement) : previous_(Bind(replacement)) {}
  ~TSeamScope() { Bind(previous_); }
  TSeamScope(const TSeamScope&) = delete;
  TSeamScope& operator=(const TSeamScope&) = delete;

private:
  TInterface* previous_;
};
