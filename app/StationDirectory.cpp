/*
 * Turns loaded station records into the window's TRadio entries. The stations read before a fault
 * are appended first, and only then is the fault thrown.
 */
#include "app/StationDirectory.h"

namespace lumenote {

void AppendStations(TStationList loaded, TRadioList& list) {
  for (TStation& station : loaded.stations) {
    list.push_back(std::make_unique<TRadio>(std::move(station.name), std::move(station.picture),
                                            std::move(station.url)));
  }
}

void LoadRadioList(const std::string& file, TRadioList& list) {
  TStationList loaded = TFileStationSource(file, ".").Load({});
  // Moved out first, because AppendStations consumes loaded.
  const std::optional<std::string> fault = std::move(loaded.fault);
  AppendStations(std::move(loaded), list);
  if (fault) throw EStationDirectoryError(*fault);
}

}  // namespace lumenote
