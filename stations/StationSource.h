#pragma once
// Where a list of stations comes from, and loading one off the UI thread.
//
// A source reads its stations in one blocking call (a file read and its pictures decoded, a query
// to a directory server), so TStationLoader runs it on a worker thread and hands the UI thread
// the whole answer: the stations, and the fault that stopped the list early, if any.
//
// Thread safety: a source's Load runs on the loader's worker thread, one call at a time per
// source object. TStationLoader is used on the UI thread only; its worker reaches the UI thread
// only through PostToUiThread.

#include <QImage>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace lumenote {

// A station as a list shows it.
struct TStation {
  std::string name;
  std::string url;
  QImage picture;  // null: the list shows the built-in picture
  std::string id;      // the online directory's station id; empty for the user's own
  std::string detail;  // codec and bitrate, when the source knows them
};

struct TStationList {
  std::vector<TStation> stations;
  std::optional<std::string> fault;  // why the list stopped early, one line for the user
};

class IStationSource {
 public:
  virtual ~IStationSource() = default;
  // Blocks. A stop requested meanwhile may end it early; the loader then drops the answer.
  virtual TStationList Load(std::stop_token stop) = 0;
};

// The user's directory file ("config.json", read by TStationDirectory). The list stops at the
// file's fault, or at the first station whose picture cannot be loaded; the fault names it:
// "Station 2 of ../Data/config.json has no "url"". A missing file is a fault here ("No station
// directory: ..."): the window has nothing to show. Relative picture names are read from
// pictureBase.
class TFileStationSource : public IStationSource {
 public:
  TFileStationSource(std::filesystem::path file, std::filesystem::path pictureBase);
  TStationList Load(std::stop_token stop) override;

 private:
  std::filesystem::path FFile;
  std::filesystem::path FPictureBase;
};

// Runs one source's Load on a worker thread at a time that matters: a newer Start drops the
// answer of the older load, which is asked to stop. The destructor stops every load and waits
// for its thread (serving the UI thread meanwhile).
class TStationLoader {
 public:
  using TDone = std::function<void(TStationList)>;

  TStationLoader() = default;
  ~TStationLoader();
  TStationLoader(const TStationLoader&) = delete;
  TStationLoader& operator=(const TStationLoader&) = delete;

  // done runs on the UI thread with the answer, unless a newer Start or the destructor came first.
  void Start(std::shared_ptr<IStationSource> source, TDone done);
  // A load was started and its answer has not been handed over yet.
  bool Loading() const;

 private:
  struct TRun;
  void ReapFinished();

  std::shared_ptr<TRun> FCurrent;
  std::vector<std::shared_ptr<TRun>> FRuns;  // every thread not yet joined, FCurrent among them
};

}  // namespace lumenote
