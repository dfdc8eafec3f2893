/*
 * Plays the shell and the shortcut store for pinning code, entirely in memory. A test fills the
 * file set and the verb lists, and the code under test looks up verbs by path and invokes them by
 * their index in that list. Invoking changes neither files nor verbs by itself; a test that needs
 * the effect of a pin supplies it through the callback. The link store is separate and logs
 * property and flag changes in one list, in call order.
 */
#pragma once
// A shell for the pinning code: files, verb lists and localized verb names
// as the test sets them; records invoked verbs, helper runs and renames.
// Wine has no pin verbs at all, and keeps no shortcut property.
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/ShortcutPins.h"

class TFakeShellPinning : public IShellPinning {
public:
  struct THelperRun {
    std::wstring Target, Alternative;
    std::vector<std::wstring> Verbs;
  };
  bool unavailable = false;
  bool nativeView = false;
  DWORD major = 6, minor = 1;
  std::set<std::wstring> files;
  std::map<std::wstring, std::vector<std::wstring>> verbs;
  // The first four texts hold an "&" access-key mark and the last two do not, so both forms occur.
  std::map<UINT, std::vector<std::wstring>> texts = {
      {kVerbStartPin, {L"Pin to Start Men&u"}},     {kVerbStartUnpin, {L"Unpin from Start Men&u"}},
      {kVerbTaskbarPin, {L"Pin to Tas&kbar"}},      {kVerbTaskbarUnpin, {L"Unpin from Tas&kbar"}},
      {kVerbStartScreenPin, {L"Pin to Start"}},     {kVerbStartScreenUnpin, {L"Unpin from Start"}},
  };
  std::wstring quickLaunch = L"C:\\QL\\";
  bool invokeFails = false;
  std::vector<std::wstring> invoked; // path + ">" + verb name
  std::vector<THelperRun> helperRuns;
  std::vector<std::wstring> renames; // from + ">" + to
  // Called after a verb was carried out (path, verb name).
  std::function<void(const std::wstring&, const std::wstring&)> onInvoke;

  bool Unavailable() override { return unavailable; }
  void WindowsVersion(DWORD& ma, DWORD& mi) override {
    ma = major;
    mi = minor;
  }
  bool NeedsNativeView() override { return nativeView; }
  bool FileExists(const std::wstring& path) override { return files.count(path) > 0; }
  std::vector<std::wstring> VerbNames(const std::wstring& path) override {
    // Uses find, so asking about an unknown path gives an empty list and adds no entry.
    auto it = verbs.find(path);
    return it == verbs.end() ? std::vector<std::wstring>() : it->second;
  }
  void InvokeVerb(const std::wstring& path, size_t index) override {
    // Thrown before anything is logged: a failed invocation leaves no trace in invoked.
    if (invokeFails) throw std::runtime_error("the shell failed");
    // A copy, so onInvoke may replace the verb list of this path. An unknown path or an index past
    // the end throws std::out_of_range.
    const std::wstring name = verbs.at(path).at(index);
    invoked.push_back(path + L">" + name);
    if (onInvoke) onInvoke(path, name);
  }
  std::vector<std::wstring> VerbTexts(UINT id) override {
    auto it = texts.find(id);
    return it == texts.end() ? std::vector<std::wstring>() : it->second;
  }
  void PinThroughShellHelper(const std::wstring& target, const std::wstring& alternative,
                             const std::vector<std::wstring>& verbNames) override {
    helperRuns.push_back({target, alternative, verbNames});
  }
  bool RenameFile(const std::wstring& from, const std::wstring& to) override {
    // Logged before the check, so a rename of a missing file is recorded although it returns
    // false.
    renames.push_back(from + L">" + to);
    if (!files.erase(from)) return false;
    files.insert(to);
    return true;
  }
  std::wstring QuickLaunchFolder() override { return quickLaunch; }
};

// Records property and flag changes of shortcut files.
class TFakeLinkStore : public IShortcutLinkStore {
public:
  struct TChange {
    std::wstring Path;
    DWORD PropertyId; // 0 for a flag change
    VARTYPE Type;
    std::wstring Text;
    ULONG Number;
    bool Flag;
  };
  HRESULT result = S_OK;
  std::vector<TChange> changes;

  HRESULT SetProperty(const std::wstring& path, const GUID& formatId, DWORD propertyId,
                      const PROPVARIANT& value) override {
    // A property of another format is refused and not logged, whatever result says.
    if (!IsEqualGUID(formatId, kAppModelFormatId)) return E_INVALIDARG;
    TChange change{path, propertyId, value.vt, L"", 0, false};
    // Only the field that matches the type is filled; the others keep their empty defaults.
    if (value.vt == VT_LPWSTR) change.Text = value.pwszVal;
    if (value.vt == VT_UI4) change.Number = value.ulVal;
    // VARIANT_TRUE is -1, so a value of 1 is recorded as false.
    if (value.vt == VT_BOOL) change.Flag = value.boolVal == VARIANT_TRUE;
    changes.push_back(change);
    return result;
  }
  HRESULT AddLinkFlags(const std::wstring& path, DWORD flags) override {
    // The flags land in Number, and VT_EMPTY goes with property 0.
    changes.push_back({path, 0, VT_EMPTY, L"", flags, false});
    return result;
  }
};

using TShellPinningBinding = TSeamScope<BindShellPinning>;
using TLinkStoreBinding = TSeamScope<BindShortcutLinkStore>;
