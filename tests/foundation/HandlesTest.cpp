// The owners of system handles: each value is closed once, by its last owner,
// and values that mean "none" or belong to the system are never closed.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/Handles.h"

namespace {

// Entries appear in closing order, and TCountingTraits::Close and the case loop share this list.
// The loop empties it before a run, so one case's closings can't count in the next.
std::vector<int> closed;

// Owned accepts only positive values, so 0 and -1 both mean "nothing to close". Close records the
// value instead of freeing anything, which makes a double close visible as a repeated entry.
struct TCountingTraits {
  using Type = int;
  static Type Empty() { return 0; }
  static bool Owned(Type value) { return value > 0; }
  static void Close(Type value) { closed.push_back(value); }
};
using TCounted = TUniqueResource<TCountingTraits>;

TEST(Handles, EachValueIsClosedOnceByItsLastOwner) {
  struct Case {
    const char* name;
    void (*run)();
    std::vector<int> closed;
  } cases[] = {
      {"scope end", [] { TCounted a(1); }, {1}},
      {"empty owner", [] { TCounted a; }, {}},
      {"value that means none", [] { TCounted a(-1); }, {}},
      {"moved away", [] { TCounted a(1); TCounted b(std::move(a)); }, {1}},
      {"moved onto a holder", [] { TCounted a(1), b(2); b = std::move(a); }, {2, 1}},
      {"reset twice", [] { TCounted a(1); a.Reset(); a.Reset(); }, {1}},
      {"reset to another", [] { TCounted a(1); a.Reset(2); }, {1, 2}},
      {"released", [] { TCounted a(1); EXPECT_EQ(a.Release(), 1); }, {}},
      {"filled through Out", [] { TCounted a(1); *a.Out() = 2; }, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closed.clear();
    c.run();
    // The whole list is compared, so order counts as well as number. For "moved onto a holder", b
    // closes its own 2 during the assignment and the 1 it took over at scope end, giving {2, 1};
    // the emptied a adds nothing.
    EXPECT_EQ(closed, c.closed);
  }
}

TEST(Handles, KernelHandleOwnerIgnoresBothEmptyValues) {
  EXPECT_FALSE(TUniqueHandle());
  EXPECT_FALSE(TUniqueHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(TUniqueFind(INVALID_HANDLE_VALUE));

  TUniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  // The raw value is copied out first because the owner no longer gives it after Reset, and it is
  // needed to ask the system whether the handle is really closed.
  HANDLE raw = event.Get();
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(raw, &flags));
  event.Reset();
  // Clearing the error first proves that ERROR_INVALID_HANDLE below comes from this query and not
  // from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "the handle is still open";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Handles, KeyOwnerLeavesThePredefinedRootsAlone) {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG}) {
    TUniqueKey key(root);
    EXPECT_FALSE(key);
  }
  TUniqueKey software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, software.Out()), ERROR_SUCCESS);
  EXPECT_TRUE(software);
  HKEY raw = software.Get();
  software.Reset();
  EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  // By now an owner has been built on HKEY_CURRENT_USER and destroyed, so a successful query shows
  // that its destructor left the root open.
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS)
      << "a root is still usable";
}

class TCountedObject final : public IUnknown {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // The object lives on the stack, so reaching zero must not delete it; the count stays readable
  // afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 1;
};

TEST(Handles, ComPointerReleasesItsReferenceOnce) {
  TCountedObject object;
  {
    // The pointer takes over the reference the object starts with and adds none. That is why the
    // count is still 1 after the move and 0 once both pointers are gone.
    TComPtr<IUnknown> first(&object);
    TComPtr<IUnknown> second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(object.references, 1u);
  }
  EXPECT_EQ(object.references, 0u);

  // The block above brought the count down to 0, so it is set back to 1 to stand for the reference
  // that held takes over.
  object.references = 1;
  TComPtr<IUnknown> held(&object);
  *held.OutVoid() = nullptr; // as a failed QueryInterface leaves it
  EXPECT_EQ(object.references, 0u) << "Out() releases what was held";
  EXPECT_FALSE(held);
}

} // namespace
