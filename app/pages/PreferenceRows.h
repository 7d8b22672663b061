#pragma once
// The application's rows of the preferences group, one small function per preference; a new
// preference adds its function here and calls it from AddPreferenceRows.
//
// UI thread only.

#include "app/pages/PreferencesGroup.h"

namespace lumenote {

void AddPreferenceRows(TPreferencesGroup& group);

}  // namespace lumenote
