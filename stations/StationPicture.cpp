/*
 * Caches station pictures as PNG files. Picture checks the id, reads the cache file if present,
 * else fetches the address, decodes within Decode's limits, then Store writes the file and Trim
 * prunes the folder.
 */
#include "stations/StationPicture.h"

#include "platform/FileWrite.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <vector>

namespace lumenote {
namespace {

constexpr const char* kPrefix = "station-";

}  // namespace

bool IsCheckedStationId(const std::string& id) {
  // The id becomes part of a file name and a URL path; hex digits and hyphens admit no separator
  // or dot. "0a1b-2c3d" passes; "" and "../x" fail.
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

TStationPictures::TStationPictures(std::filesystem::path folder, std::string userAgent, TPictureLimits limits)
    : FFolder(std::move(folder)), FUserAgent(std::move(userAgent)), FLimits(limits) {}

std::filesystem::path TStationPictures::CacheFile(const std::string& id) const {
  return FFolder / (kPrefix + id + ".png");
}

QImage TStationPictures::Decode(const std::string& bytes) const {
  QByteArray data = QByteArray::fromStdString(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(FLimits.allocationLimitMb);
  // The size comes from the header, so an oversized or unreadable picture is refused before
  // decoding. With maxSide 256, a 1024x512 picture becomes 256x128.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > FLimits.maxSourceSide || size.height() > FLimits.maxSourceSide) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > FLimits.maxSide || image.height() > FLimits.maxSide) {
    image = image.scaled(FLimits.maxSide, FLimits.maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QImage TStationPictures::Picture(const std::string& id, const std::string& url, std::stop_token stop) const {
  if (!IsCheckedStationId(id)) return {};
  const std::filesystem::path cached = CacheFile(id);
  std::error_code error;
  if (std::filesystem::is_regular_file(cached, error)) {
    QImageReader reader(QString::fromStdString(cached.string()), "png");
    reader.setAllocationLimit(FLimits.allocationLimitMb);
    QImage image = reader.read();
    // A cached file that does not read falls through to a fetch, and Store then overwrites it.
    if (!image.isNull()) return image;
  }
  if (!IsHttpAddress(url)) return {};
  const THttpResult fetched = HttpGet(url, FLimits.fetch, FUserAgent, stop);
  if (!fetched.Ok()) return {};
  QImage image = Decode(fetched.body);
  if (image.isNull()) return {};
  try {
    Store(id, image);
  } catch (const std::exception&) {
    // A cache that cannot be written costs a fetch next time, nothing else.
  }
  return image;
}

void TStationPictures::Store(const std::string& id, const QImage& picture) const {
  // create_directories can throw; Picture catches it. A failed PNG encode returns without writing.
  std::filesystem::create_directories(FFolder);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) return;
  WriteFileAtomically(CacheFile(id), std::string_view(png.constData(), static_cast<size_t>(png.size())));
  Trim();
}

// Keeps the newest maxFiles pictures of the cache; nothing else in the folder is touched.
void TStationPictures::Trim() const {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> pictures;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix) || entry.path().extension() != ".png") continue;
    pictures.emplace_back(entry.last_write_time(error), entry.path());
  }
  // Negative maxFiles counts as 0. Pairs sort oldest first (ties by path). With 503 files and
  // maxFiles 500, the first three are removed. Errors are ignored.
  const auto keep = static_cast<size_t>(std::max(FLimits.maxFiles, 0));
  if (pictures.size() <= keep) return;
  std::sort(pictures.begin(), pictures.end());
  for (size_t i = 0; i + keep < pictures.size(); ++i) std::filesystem::remove(pictures[i].second, error);
}

}  // namespace lumenote
