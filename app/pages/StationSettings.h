#pragma once
// The Setting page's "Stations" tab: the preferences about stations (kept in the preferences
// file, apart from the settings the other tabs edit). Each control writes its preference when
// changed; Apply and Reset are not involved.
//
// UI thread only.

#include "store/Preferences.h"

class QCheckBox;
class QTabWidget;

namespace lumenote {

// Try a dropped station again (1, 2, 4 ... up to 60 s apart); off unless chosen.
inline constexpr TPreference<bool> kReconnectDropped{"ReconnectDroppedStations", false};

// Adds the tab to tabs and returns its reconnect switch.
QCheckBox* AddStationSettingsTab(QTabWidget* tabs, TPreferences& preferences);

}  // namespace lumenote
