#include "app/pages/PreferenceRows.h"

namespace lumenote {

void AddPreferenceRows(TPreferencesGroup& /*group*/) {}

}  // namespace lumenote
