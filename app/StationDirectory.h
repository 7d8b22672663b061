#pragma once
// The station directory file as the window's list: the stations of the file station source
// (stations/StationSource.h, which reads "config.json" through the one reader, TStationDirectory)
// turned into the window's records.
//
// Thread safety: no shared state; the pictures are read with Qt's image reader, which may run on
// any thread.

#include "app/ListModels.h"
#include "stations/StationSource.h"

#include <stdexcept>
#include <string>

namespace lumenote {

// What stopped the reading of a directory file, as one plain line for the user.
class EStationDirectoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends the stations of a loaded list to list, in their order.
void AppendStations(TStationList loaded, TRadioList& list);

// Reads file in place (relative pictures from the working directory) and appends its stations
// to list. Reading stops at the first fault (a file that cannot be read, text that is not JSON, a
// top level that is not an array, an element that is not an object, lacks a member, has a member
// that is not a string, or names a picture that cannot be loaded) with EStationDirectoryError;
// the stations before it stay in list.
void LoadRadioList(const std::string& file, TRadioList& list);

}  // namespace lumenote
