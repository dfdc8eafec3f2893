#pragma once
// The component model as the dialogs' feature tree, check list and
// component texts see it.
#include "dialogs/ControlBinding.h"

// The model of the run behind the dialogs' feature source; bind it with BindFeatureSource.
IFeatureSource& ScriptFeatureSource();
