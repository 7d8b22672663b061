#pragma once
// The two secondary windows, opened from the Recordings and My Clips pages. Each call creates the
// window, shows it modally and releases it when it closes.
//
// Thread safety: UI thread only.

#include "store/Records.h"

#include <QWidget>

#include <string>

namespace lumenote {

// The memento wizard for one recording.
void ShowMemento(const TRecording& recording, QWidget* parent = nullptr);
// The clip player for one clip file.
void ShowPlayer(const std::string& fileName, QWidget* parent = nullptr);

}  // namespace lumenote
