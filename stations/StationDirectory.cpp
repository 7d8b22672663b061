/*
 * Holds the station file in memory for editing. Load reads it, and Parse strips the byte-order
 * mark, notes CRLF line ends and keeps each well-formed element whole until the first bad one.
 * Every edit runs CheckIndex and CheckStation before touching FStations. Save rebuilds the array,
 * restores the mark and line ends, and refuses while a fault is set.
 */
#include "stations/StationDirectory.h"

#include "store/JsonFile.h"

#include <QImageReader>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lumenote {
namespace {

const char* const kMembers[] = {"name", "image", "url"};

// What is wrong with an element, after "Station 2 of <file>", or nothing when it reads.
std::optional<std::string> ElementFault(const nlohmann::ordered_json& element) {
  // Members are checked in kMembers order, so an object whose "name" is a number reads ': "name"
  // is not a string'.
  if (!element.is_object()) return " is not a JSON object";
  for (const char* key : kMembers) {
    const auto member = element.find(key);
    if (member == element.end()) return std::string(" has no \"") + key + "\"";
    if (!member->is_string()) return std::string(": \"") + key + "\" is not a string";
  }
  return std::nullopt;
}

// dump throws on text that is not UTF-8 under its default strict handling. Checking here means a
// station that got in can later be dumped by Save.
bool IsValidUtf8(const std::string& text) {
  try {
    (void)nlohmann::ordered_json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool IsBlank(const std::string& text) {
  // "" and " \t" are both blank.
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string ReadFile(const std::filesystem::path& file) {
  // Binary mode keeps "\r\n" intact, so Parse can detect CRLF files.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(errno));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw EFOpenError("Cannot read file \"" + file.string() + "\"");
  return text;
}

std::string ReplaceNewlines(const std::string& text) {
  // Each "\n" becomes "\r\n". dump escapes carriage returns inside strings, so its output holds
  // bare "\n" only and none gets doubled.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TStationDirectory::TStationDirectory(std::filesystem::path file, std::filesystem::path pictureBase)
    : FFile(std::move(file)), FPictureBase(std::move(pictureBase)) {}

TStationDirectory TStationDirectory::Load(const std::filesystem::path& file,
                                          const std::filesystem::path& pictureBase) {
  TStationDirectory directory(file, pictureBase);
  std::error_code error;
  // Only a definite "does not exist" gives the empty, fault-free directory. If exists itself
  // fails, the read is tried and its failure becomes the fault. FExists is set first, so an
  // unreadable file still blocks Save.
  if (!std::filesystem::exists(file, error) && !error) return directory;
  directory.FExists = true;
  try {
    directory.Parse(ReadFile(file));
  } catch (const EFOpenError& openError) {
    directory.FFault = std::string("No station directory: ") + openError.what();
  }
  return directory;
}

void TStationDirectory::Parse(const std::string& text) {
  std::string_view body = text;
  FByteOrderMark = body.starts_with(kUtf8Bom);
  if (FByteOrderMark) body.remove_prefix(kUtf8Bom.size());
  FCrLf = body.find("\r\n") != std::string_view::npos;
  const auto value = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    FFault = "The station directory " + FFile.string() + " is not JSON";
    return;
  }
  if (!value.is_array()) {
    FFault = "The station directory " + FFile.string() + " is not a JSON array";
    return;
  }
  for (const auto& element : value) {
    if (auto fault = ElementFault(element)) {
      FFault = Where(FStations.size()) + *fault;
      return;
    }
    FStations.push_back(element);
  }
}

std::string TStationDirectory::Where(size_t index) const {
  return "Station " + std::to_string(index + 1) + " of " + FFile.string();
}

std::filesystem::path TStationDirectory::PicturePath(const std::string& image) const {
  const std::filesystem::path picture(image);
  // With base "/opt/app", "pics/a.png" becomes "/opt/app/pics/a.png"; an absolute path stays as it
  // is.
  return picture.is_absolute() ? picture : FPictureBase / picture;
}

TStationFields TStationDirectory::Station(size_t index) const {
  CheckIndex(index);
  // The gets cannot throw: Parse, Add and Edit only admit objects with these three strings.
  const auto& object = FStations[index];
  return {object["name"].get<std::string>(), object["image"].get<std::string>(),
          object["url"].get<std::string>()};
}

void TStationDirectory::CheckIndex(size_t index) const {
  if (index >= FStations.size()) {
    throw EStationEditError("There is no station " + std::to_string(index + 1));
  }
}

// A station the window could not show would stop its list there, hiding every station after it.
void TStationDirectory::CheckStation(const TStationFields& station) const {
  // UTF-8 is checked first, then name, then address, then the picture. An empty image gets its own
  // message; otherwise the whole picture must decode.
  for (const std::string* text : {&station.name, &station.image, &station.url}) {
    if (!IsValidUtf8(*text)) throw EStationEditError("A station's text is not valid UTF-8");
  }
  if (IsBlank(station.name)) throw EStationEditError("A station needs a name");
  if (IsBlank(station.url)) throw EStationEditError("A station needs a stream address");
  QImageReader reader(QString::fromStdString(PicturePath(station.image).string()));
  if (station.image.empty() || reader.read().isNull()) {
    throw EStationEditError("Cannot load picture \"" + station.image + "\": " +
                                 (station.image.empty() ? std::string("no picture file given")
                                                        : reader.errorString().toStdString()));
  }
}

void TStationDirectory::Add(const TStationFields& station) {
  CheckStation(station);
  // New stations go at the end with only the three members.
  FStations.push_back({{"name", station.name}, {"image", station.image}, {"url", station.url}});
}

void TStationDirectory::Edit(size_t index, const TStationFields& station) {
  CheckIndex(index);
  CheckStation(station);
  // Assigning into the kept object preserves unknown members and member order.
  auto& object = FStations[index];
  object["name"] = station.name;
  object["image"] = station.image;
  object["url"] = station.url;
}

void TStationDirectory::Remove(size_t index) {
  CheckIndex(index);
  FStations.erase(FStations.begin() + static_cast<std::ptrdiff_t>(index));
}

void TStationDirectory::Move(size_t from, size_t to) {
  CheckIndex(from);
  // Both indices are checked against the size before erasing. Move(0,2) on [A,B,C] erases A to
  // [B,C], then inserts at 2, giving [B,C,A].
  CheckIndex(to);
  auto station = std::move(FStations[from]);
  FStations.erase(FStations.begin() + static_cast<std::ptrdiff_t>(from));
  FStations.insert(FStations.begin() + static_cast<std::ptrdiff_t>(to), std::move(station));
}

void TStationDirectory::Save() const {
  if (FFault) {
    throw EStationEditError("The station directory was not saved: " + FFile.string() +
                                 " has a fault (" + *FFault +
                                 ") and the list stops there, so saving would lose every station "
                                 "after it. Correct the file first.");
  }
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& station : FStations) array.push_back(station);
  // Indent 2 and a final newline; CRLF and the mark are restored only if the file had them.
  std::string text = array.dump(2) + "\n";
  if (FCrLf) text = ReplaceNewlines(text);
  if (FByteOrderMark) text.insert(0, kUtf8Bom);
  WriteFileAtomically(FFile, text);
}

}  // namespace lumenote
