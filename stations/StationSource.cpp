/*
 * Builds station lists off the UI thread. TFileStationSource reads the station file and loads each
 * picture. TStationLoader runs a source's Load on its own thread per Start, posts the result to
 * the UI thread, and discards answers of superseded runs.
 */
#include "stations/StationSource.h"

#include "platform/UiThread.h"
#include "stations/StationDirectory.h"

#include <QImageReader>

#include <atomic>

namespace lumenote {

TFileStationSource::TFileStationSource(std::filesystem::path file, std::filesystem::path pictureBase)
    : FFile(std::move(file)), FPictureBase(std::move(pictureBase)) {}

TStationList TFileStationSource::Load(std::stop_token stop) {
  const TStationDirectory directory = TStationDirectory::Load(FFile, FPictureBase);
  TStationList list;
  // A missing file is a fault here, unlike in TStationDirectory.
  if (!directory.Exists()) {
    list.fault = "No station directory: Cannot open file \"" + FFile.string() + "\". No such file or directory";
    return list;
  }
  for (size_t index = 0; index < directory.Count() && !stop.stop_requested(); ++index) {
    const TStationFields fields = directory.Station(index);
    QImageReader reader(QString::fromStdString(directory.PicturePath(fields.image).string()));
    QImage picture = reader.read();
    // The first picture that cannot load ends the list at that station. Otherwise the directory's
    // own fault, if any, is carried.
    if (picture.isNull()) {
      list.fault = directory.Where(index) + ": the picture \"" + fields.image + "\" cannot be loaded (" +
                   reader.errorString().toStdString() + ")";
      return list;
    }
    list.stations.push_back({fields.name, fields.url, std::move(picture)});
  }
  list.fault = directory.Fault();
  return list;
}

// Shared by the UI thread and the worker; only finished is written by the worker.
struct TStationLoader::TRun {
  std::stop_source stop;
  std::thread thread;
  std::atomic<bool> finished{false};
  bool dropped = false;    // UI thread only: the answer is no longer wanted
  bool delivered = false;  // UI thread only
};

TStationLoader::~TStationLoader() {
  // Every run is dropped and asked to stop. The destructor then serves the UI thread until each
  // worker has set finished, and joins them.
  for (const auto& run : FRuns) {
    run->dropped = true;
    run->stop.request_stop();
  }
  ServeUiUntil([this] {
    for (const auto& run : FRuns) {
      if (!run->finished) return false;
    }
    return true;
  });
  for (const auto& run : FRuns) run->thread.join();
}

void TStationLoader::Start(std::shared_ptr<IStationSource> source, TDone done) {
  // The previous run's answer is never delivered once it is dropped.
  if (FCurrent) {
    FCurrent->dropped = true;
    FCurrent->stop.request_stop();
  }
  ReapFinished();
  auto run = std::make_shared<TRun>();
  FCurrent = run;
  FRuns.push_back(run);
  run->thread = std::thread([run, source = std::move(source), done = std::move(done)]() mutable {
    TStationList list;
    // An exception from Load becomes the list's fault, so done still runs.
    try {
      list = source->Load(run->stop.get_token());
    } catch (const std::exception& error) {
      list.fault = error.what();
    }
    PostToUiThread([run, list = std::move(list), done = std::move(done)]() mutable {
      if (run->dropped) return;
      run->delivered = true;
      done(std::move(list));
    });
    // finished is set last, so ReapFinished's join returns almost at once.
    run->finished = true;
  });
}

// True from Start until the newest run's answer reaches done.
bool TStationLoader::Loading() const { return FCurrent && !FCurrent->delivered; }

void TStationLoader::ReapFinished() {
  std::erase_if(FRuns, [](const std::shared_ptr<TRun>& run) {
    if (!run->finished) return false;
    run->thread.join();
    return true;
  });
}

}  // namespace lumenote
