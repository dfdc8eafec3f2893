#include "dialogs/BindingState.h"

#include <memory>
#include <utility>

IFeatureSource* BindFeatureSource(IFeatureSource* source) { return std::exchange(BindingRun().FeatureSource, source); }
IFeatureSource* FeatureSource() { return BindingRun().FeatureSource; }

bool& HandlersMuted() { return BindingRun().HandlersMuted; }

TBindingState& BindingStateOf(TDialogWindow& dialog) {
  if (!dialog.Binding) dialog.Binding = std::make_shared<TBindingState>();
  return *static_cast<TBindingState*>(dialog.Binding.get());
}
