#include "dialogs/BindingState.h"

#include <memory>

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

TBindingState& BindingStateOf(TDialogWindow& dialog) {
  if (!dialog.Binding) dialog.Binding = std::make_shared<TBindingState>();
  return *static_cast<TBindingState*>(dialog.Binding.get());
}
