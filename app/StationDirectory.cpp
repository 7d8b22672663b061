#include "app/StationDirectory.h"

#include "store/JsonFile.h"

#include <QImageReader>

namespace lumenote {
namespace {

// "Station 2 of ../Data/config.json"; elements count from 1, as a user reads the file.
std::string Where(const std::string& file, size_t index) {
  return "Station " + std::to_string(index + 1) + " of " + file;
}

std::string StringMember(const nlohmann::json& object, const char* key, const std::string& where) {
  const auto member = object.find(key);
  if (member == object.end()) {
    throw EStationDirectoryError(where + " has no \"" + key + "\"");
  }
  if (!member->is_string()) {
    throw EStationDirectoryError(where + ": \"" + key + "\" is not a string");
  }
  return member->get<std::string>();
}

QImage LoadPicture(const std::string& file, const std::string& where) {
  QImageReader reader(QString::fromStdString(file));
  QImage image = reader.read();
  if (image.isNull()) {
    throw EStationDirectoryError(where + ": the picture \"" + file + "\" cannot be loaded (" +
                                 reader.errorString().toStdString() + ")");
  }
  return image;
}

nlohmann::json ReadDirectory(const std::string& file) {
  try {
    return LoadJsonFile(file);
  } catch (const EJsonParseError&) {
    throw EStationDirectoryError("The station directory " + file + " is not JSON");
  } catch (const std::exception& error) {
    // The file error names the file and the reason ("Cannot open file ...").
    throw EStationDirectoryError(std::string("No station directory: ") + error.what());
  }
}

}  // namespace

void LoadRadioList(const std::string& file, TRadioList& list) {
  const nlohmann::json directory = ReadDirectory(file);
  if (!directory.is_array()) {
    throw EStationDirectoryError("The station directory " + file + " is not a JSON array");
  }
  for (size_t index = 0; index < directory.size(); ++index) {
    const nlohmann::json& element = directory[index];
    const std::string where = Where(file, index);
    if (!element.is_object()) throw EStationDirectoryError(where + " is not a JSON object");
    std::string name = StringMember(element, "name", where);
    const std::string image = StringMember(element, "image", where);
    std::string url = StringMember(element, "url", where);
    list.push_back(std::make_unique<TRadio>(std::move(name), LoadPicture(image, where), std::move(url)));
  }
}

}  // namespace lumenote
