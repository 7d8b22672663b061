#pragma once
// The station directory file: a JSON array of objects with the string members "name", "image"
// (a picture file, relative to the working directory) and "url".
//
// Thread safety: no shared state; the pictures are read with Qt's image reader, which may run on
// any thread.

#include "app/ListModels.h"

#include <stdexcept>
#include <string>

namespace lumenote {

// What stopped the reading of a directory file, as one plain line for the user.
class EStationDirectoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends the stations of file to list in the order of its array. Reading stops at the first
// fault (a file that cannot be read, text that is not JSON, a top level that is not an array, an
// element that is not an object, lacks a member, has a member that is not a string, or names a
// picture that cannot be loaded) with EStationDirectoryError; the stations before it stay in list.
void LoadRadioList(const std::string& file, TRadioList& list);

}  // namespace lumenote
