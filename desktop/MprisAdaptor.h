#pragma once
// The MPRIS D-Bus interface of the radio player, so that media keys and the desktop's sound menu
// control it: the service "org.mpris.MediaPlayer2.lumenote" with the object
// /org/mpris/MediaPlayer2 and its interfaces org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player.
//
// It knows no player: the owner tells it the station and the playback state, and D-Bus calls come
// back as the On... callbacks. Play, Pause and PlayPause do nothing while no station is set (the
// interface then reports CanPlay and CanPause false). Changes are announced with
// org.freedesktop.DBus.Properties.PropertiesChanged.
//
// Thread safety: create, use and destroy it on the UI thread; the callbacks run there too.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumenote {

enum class TPlaybackStatus { psStopped, psPlaying, psPaused };

class TMprisObject;

class TMprisAdaptor {
 public:
  // identity is the player's name shown by the desktop, desktopEntry the base name of its
  // .desktop file.
  explicit TMprisAdaptor(QDBusConnection connection = QDBusConnection::sessionBus(),
                         QString identity = QStringLiteral("Lumenote"),
                         QString desktopEntry = QStringLiteral("lumenote"));
  ~TMprisAdaptor();
  TMprisAdaptor(const TMprisAdaptor&) = delete;
  TMprisAdaptor& operator=(const TMprisAdaptor&) = delete;

  // Publishes the object and takes the service name (with ".instance<pid>" appended when another
  // instance holds the plain one). False, with nothing published, when there is no bus.
  bool Register();
  bool Registered() const { return !FServiceName.isEmpty(); }
  const QString& ServiceName() const { return FServiceName; }

  // The station becomes the track: its name the title, its address the URL, its picture file the
  // art. ClearStation leaves no track.
  void SetStation(const std::string& name, const std::string& url, const std::string& pictureFile);
  void ClearStation();
  // What the station says is on air: with a title the track's title is it and the station is
  // the artist; an empty title gives the station's name back as the title. The text is taken as
  // given (the caller cleans it).
  void SetStreamTitle(const std::string& title);
  // The track's title as published (xesam:title); empty without a station.
  std::string TrackTitle() const;
  // Next and Previous step through stations: CanGoNext and CanGoPrevious are true while this is
  // on and OnNext/OnPrevious are set; the calls do nothing otherwise.
  void SetCanStep(bool canStep);
  bool CanStep() const { return FCanStep && OnNext && OnPrevious; }
  void SetPlaybackStatus(TPlaybackStatus status);
  TPlaybackStatus PlaybackStatus() const { return FStatus; }

  std::function<void()> OnPlay;
  std::function<void()> OnPause;
  std::function<void()> OnPlayPause;
  std::function<void()> OnStop;
  std::function<void()> OnNext;
  std::function<void()> OnPrevious;
  std::function<void()> OnRaise;  // CanRaise is true while it is set
  std::function<void()> OnQuit;   // CanQuit is true while it is set

 private:
  friend class TMprisObject;
  struct TStation {
    std::string name, url, picture, title;
  };
  bool HasStation() const { return FStation.has_value(); }
  // Sets the track and announces the player properties that follow from it.
  void ReplaceStation(std::optional<TStation> station);
  void AnnouncePlayerChange(const QStringList& properties) const;

  QDBusConnection FConnection;
  QString FIdentity;
  QString FDesktopEntry;
  QString FServiceName;
  std::unique_ptr<TMprisObject> FObject;
  TPlaybackStatus FStatus = TPlaybackStatus::psStopped;
  std::optional<TStation> FStation;
  unsigned FTrackNumber = 0;
  bool FCanStep = false;  // a new number for every station set, for mpris:trackid
};

}  // namespace lumenote
