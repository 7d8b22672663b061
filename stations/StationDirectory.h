#pragma once
// The station directory "config.json" as the station editor sees it: a JSON array of objects with
// the string members "name", "image" and "url", in the order the list shows them.
//
// This is the one reader and writer of the file: the Home list reads it through the file station
// source (stations/StationSource.h), the editor edits and saves it here. The list stops at the
// first element that is not an object with those three strings (or at a file that is not a JSON
// array), and the fault is kept with its reason. While there is a fault the directory refuses to save, so that the stations after the
// fault, which the list does not hold, are never lost. Members the program does not know and the
// order of members are kept; so are the byte-order mark and the line ends of the file.
//
// Thread safety: none; the editor uses it on the UI thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumenote {

// An edit the directory refuses: a station without a name or an address, a picture that cannot be
// loaded, an index out of range, or saving while the file has a fault.
class EStationEditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The three members the program reads from a station.
struct TStationFields {
  std::string name;
  std::string image;  // picture path, relative to the program's working directory
  std::string url;
};

class TStationDirectory {
 public:
  // Reads the file. A missing file gives an empty directory without a fault (saving creates it);
  // every other problem is kept as Fault(). pictureBase is the folder relative picture paths are
  // read from (the program's working directory).
  static TStationDirectory Load(const std::filesystem::path& file,
                                const std::filesystem::path& pictureBase);

  size_t Count() const { return FStations.size(); }
  // False when the file was missing (an empty directory, no fault).
  bool Exists() const { return FExists; }
  const std::filesystem::path& File() const { return FFile; }
  const std::filesystem::path& PictureBase() const { return FPictureBase; }
  TStationFields Station(size_t index) const;

  // Why the list stopped early, e.g. "Station 3 of ../Data/config.json has no "url""; empty
  // without a fault.
  const std::optional<std::string>& Fault() const { return FFault; }
  // "Station 3 of <file>": how a fault names a station (counting from 1, as a user reads).
  std::string Where(size_t index) const;
  // A picture name of the file as a path: relative names are under the picture base.
  std::filesystem::path PicturePath(const std::string& image) const;

  // Edits check their station first: a name and an address that are not blank, and a picture
  // that loads. They raise EStationEditError and change nothing when a check fails.
  void Add(const TStationFields& station);
  void Edit(size_t index, const TStationFields& station);  // keeps the station's other members
  void Remove(size_t index);
  void Move(size_t from, size_t to);  // to is the index the station has afterwards

  // Writes the file atomically (a temporary file renamed over it). Raises EStationEditError
  // while there is a fault and EFCreateError when the file cannot be written.
  void Save() const;

 private:
  TStationDirectory(std::filesystem::path file, std::filesystem::path pictureBase);
  void Parse(const std::string& text);
  void CheckStation(const TStationFields& station) const;
  void CheckIndex(size_t index) const;

  std::filesystem::path FFile;
  std::filesystem::path FPictureBase;
  std::vector<nlohmann::ordered_json> FStations;  // each the whole object, unknown members too
  std::optional<std::string> FFault;
  bool FExists = false;
  bool FByteOrderMark = false;
  bool FCrLf = false;
};

}  // namespace lumenote
