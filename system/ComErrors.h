#pragma once
// What a failing COM call of .NET origin reports: the .NET exception's own
// message instead of its result code. .NET objects leave the exception as
// the thread's error object; a call through reflection wraps the one that
// matters in a target-invocation exception.
#include <windows.h>

#include <string>

// The .NET exception interface an error object exposes when .NET raised it.
inline constexpr IID kIidDotNetException = {
    0xb36b5c63, 0x42ef, 0x38bc, {0xa0, 0x7e, 0x0b, 0x34, 0xc9, 0x8f, 0x16, 0x4a}};
// "Exception has been thrown by the target of an invocation": the inner
// exception tells what happened.
inline constexpr HRESULT kTargetInvocation = static_cast<HRESULT>(0x80131604);
// A failure whose error object carries no .NET message worth reading.
inline constexpr HRESULT kDotNetNoMessage = static_cast<HRESULT>(0x80131014);

struct TComFailure {
  bool FromDotNet = false;
  // The .NET message, or the error object's description.
  std::wstring Message;
  std::wstring Source;
};

// Takes the calling thread's error object (it is consumed) for a call that
// failed with CODE; false when the thread has none.
bool TakeComFailure(HRESULT code, TComFailure& failure);
