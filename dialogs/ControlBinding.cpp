#include "dialogs/ControlBinding.h"

#include "dialogs/ControlHandlers.h"
#include "foundation/FileUtils.h"

namespace {
IFeatureSource* featureSource = nullptr;
} // namespace

IFeatureSource* BindFeatureSource(IFeatureSource* source) {
  IFeatureSource* previous = featureSource;
  featureSource = source;
  return previous;
}
IFeatureSource* FeatureSource() { return featureSource; }

bool& HandlersMuted() {
  static bool muted = false;
  return muted;
}

void BindDialogControls(TDialogWindow& dialog, const TBindingContext&) {
  dialog.Hooks.Handler = [](TDialogWindow& d, int component, const std::wstring& handler) {
    RunControlHandler(d, component, handler);
  };
}

void UnbindDialogControls(TDialogWindow&) {}

void StoreBoundValues(TDialogWindow&) {}

void FitMemoScrollBars(TDialogWindow&, int) {}

std::wstring CollapseBackslashes(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\') ++i;
  }
  if (text.rfind(L"\\\\", 0) == 0) out.insert(0, 1, L'\\');
  return out;
}

std::wstring DeepestExistingFolder(const std::wstring& targetDir) { return targetDir; }
