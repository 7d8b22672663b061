#include "app/SecondaryWindows.h"

namespace lumenote {

// The wizard and the clip player join here once their windows exist.
void ShowMemento(const TRecording& /*recording*/, QWidget* /*parent*/) {}

void ShowPlayer(const std::string& /*fileName*/, QWidget* /*parent*/) {}

}  // namespace lumenote
