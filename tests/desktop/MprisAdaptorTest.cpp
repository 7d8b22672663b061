// The MPRIS interface on a private session bus that each test starts with dbus-daemon. Clients
// call from other threads (Qt D-Bus on its own connection, or dbus-send) while the UI thread keeps
// serving, as the program's event loop would.
#include "desktop/MprisAdaptor.h"
#include "desktop/MprisBridge.h"
#include "media/player/AVPlayer.h"
#include "tools/station/LocalStation.h"

#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::RunEventsUntil;

// MPRIS names the tests expect: the adaptor's bus name, the object path, and the player and root
// interfaces.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.lumenote");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");

// Runs fn on another thread while the UI thread serves events, and returns its result.
template <typename Fn>
auto OffUiThread(Fn fn) {
  // std::launch::async forces a new thread, so a blocking D-Bus call never runs on the UI thread,
  // whose event loop must keep serving the adaptor for the call to be answered.
  auto future = std::async(std::launch::async, std::move(fn));
  // Polls the future with a zero wait between rounds of events; 30 s is well above the 10 s
  // timeout that Call and dbus-send use, so a timed-out call still returns in time.
  const bool ready = RunEventsUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, 30s);
  EXPECT_TRUE(ready) << "the call did not return";
  if (!ready) std::abort();  // the thread still uses the test's objects
  // get() rethrows anything fn threw.
  return future.get();
}

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A private session daemon listening on a socket in the test's temporary folder keeps the
    // tests off the desktop's own bus; --print-address=1 makes it print its address on stdout,
    // descriptor 1.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:tmpdir=") + QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(bus.waitForStarted(10'000));
    // Waits, at most 10 s per read, until a whole line is buffered; if nothing arrives the address
    // is empty and the next assertion fails.
    while (!bus.canReadLine() && bus.waitForReadyRead(10'000)) {
    }
    address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_TRUE(address.startsWith(QStringLiteral("unix:"))) << address.toStdString();
    // Two named connections: the adaptor is exported on service and calls go out on client, so
    // every call passes through the daemon as a real client's would.
    service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("mpris-service")));
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("mpris-client")));
    ASSERT_TRUE(service->isConnected() && client->isConnected());
  }

  void TearDown() override {
    // Connections are dropped before the daemon is killed; the TempDir, declared first, is
    // destroyed after the other members and removes the daemon's socket folder.
    service.reset();
    client.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-client"));
    bus.kill();
    bus.waitForFinished(10'000);
  }

  QDBusMessage Call(const QString& interface, const QString& member, const QVariantList& arguments = {},
                    const QString& destination = kService) {
    QDBusMessage call = QDBusMessage::createMethodCall(destination, kPath, interface, member);
    call.setArguments(arguments);
    // The copied connection and message are captured by value for the worker thread; QDBus::Block
    // waits there up to 10 s for the reply.
    QDBusConnection connection = *client;
    return OffUiThread([=] { return connection.call(call, QDBus::Block, 10'000); });
  }

  QVariant Property(const QString& interface, const QString& name) {
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Get replies with one variant; unwrapping the QDBusVariant yields the property's value, or an
    // invalid QVariant when the reply is an error.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }

  QVariantMap Metadata() {
    QVariantMap metadata;
    // Metadata is a D-Bus dictionary of variants, which Qt hands over as a QDBusArgument to be
    // streamed into a map.
    Property(kPlayer, QStringLiteral("Metadata")).value<QDBusArgument>() >> metadata;
    return metadata;
  }

  QStringList BusNames() {
    // ListNames is a method of the bus daemon itself, hence the destination override.
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"), {},
                                    QStringLiteral("org.freedesktop.DBus"));
    return reply.arguments().value(0).toStringList();
  }

  // dbus-send on the private bus; returns its exit status and output.
  std::pair<int, std::string> DbusSend(const std::string& arguments) {
    // The address is single-quoted for the shell; stderr is merged so a failure message shows in
    // the output.
    const std::string command = "dbus-send --bus='" + address.toStdString() + "' --print-reply --reply-timeout=10000 " + arguments + " 2>&1";
    return OffUiThread([command] {
      std::string output;
      const int status = test::RunCommand(command, &output);
      return std::make_pair(status, output);
    });
  }

  test::TempDir dir;
  QProcess bus;
  QString address;
  std::unique_ptr<QDBusConnection> service;
  std::unique_ptr<QDBusConnection> client;
};

TEST_F(MprisTest, TheServiceIsListedWithTheStationAsTitleAndItsState) {
  // Registration claims the plain MPRIS name; before a station the player is Stopped, cannot play
  // and reports the NoTrack id, and after a station and a status the metadata carries title, URL,
  // art file and a station track id.
  TMprisAdaptor mpris(*service);
  ASSERT_TRUE(mpris.Register());
  EXPECT_EQ(mpris.ServiceName(), kService);
  EXPECT_TRUE(BusNames().contains(kService));

  EXPECT_EQ(Property(kRoot, QStringLiteral("Identity")).toString(), "Lumenote");
  EXPECT_EQ(Property(kRoot, QStringLiteral("DesktopEntry")).toString(), "lumenote");
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Stopped");
  EXPECT_FALSE(Property(kPlayer, QStringLiteral("CanPlay")).toBool());
  EXPECT_EQ(Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
            "/org/mpris/MediaPlayer2/TrackList/NoTrack");

  // The non-ASCII letter checks that UTF-8 passes unchanged into the metadata.
  mpris.SetStation("Radio Zürich", "http://127.0.0.1:8000/live", (dir / "station.png").string());
  mpris.SetPlaybackStatus(TPlaybackStatus::psPlaying);
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Playing");
  const QVariantMap metadata = Metadata();
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Radio Zürich"));
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString(), "http://127.0.0.1:8000/live");
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:artUrl")).toString().toStdString(), "file://" + (dir / "station.png").string());
  EXPECT_TRUE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().startsWith("/org/lumenote/Station/"));

  // GetAll is a separate method from Get, so the capability flags are read through it too.
  const QDBusMessage all = Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kPlayer});
  QVariantMap properties;
  all.arguments().value(0).value<QDBusArgument>() >> properties;
  EXPECT_TRUE(properties.value(QStringLiteral("CanPause")).toBool());
  EXPECT_TRUE(properties.value(QStringLiteral("CanControl")).toBool());
  EXPECT_FALSE(properties.value(QStringLiteral("CanSeek")).toBool());

  // An outside tool sees the same: the introspection names both interfaces, the state reads back.
  const auto [introspected, xml] = DbusSend("--dest=" + kService.toStdString() + " /org/mpris/MediaPlayer2 org.freedesktop.DBus.Introspectable.Introspect");
  ASSERT_EQ(introspected, 0) << xml;
  EXPECT_NE(xml.find("interface name=\"org.mpris.MediaPlayer2.Player\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("interface name=\"org.mpris.MediaPlayer2\""), std::string::npos) << xml;
  // Changed after the introspection, so the outside read must see the new value.
  mpris.SetPlaybackStatus(TPlaybackStatus::psPaused);
  const auto [status, state] = DbusSend("--dest=" + kService.toStdString() +
                                        " /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get"
                                        " string:org.mpris.MediaPlayer2.Player string:PlaybackStatus");
  ASSERT_EQ(status, 0) << state;
  EXPECT_NE(state.find("\"Paused\""), std::string::npos) << state;
}

TEST_F(MprisTest, CallsReachTheCallbacksOnTheUiThread) {
  // Methods arrive while the client waits on another thread, yet each callback must run on the UI
  // thread; thread ids are compared inside every callback.
  TMprisAdaptor mpris(*service);
  ASSERT_TRUE(mpris.Register());
  std::map<std::string, int> calls;
  const auto uiThread = std::this_thread::get_id();
  // count(name) builds a callback that checks its thread and tallies name in calls; the inner
  // lambda copies the name pointer and refers to calls and uiThread by reference.
  const auto count = [&](const char* name) {
    return [&, name] {
      EXPECT_EQ(std::this_thread::get_id(), uiThread) << name;
      ++calls[name];
    };
  };
  mpris.OnPlay = count("Play");
  mpris.OnPause = count("Pause");
  mpris.OnPlayPause = count("PlayPause");
  mpris.OnStop = count("Stop");
  mpris.OnRaise = count("Raise");

  // Without a station there is nothing to play or pause.
  const auto [before, beforeOutput] = DbusSend("--dest=" + kService.toStdString() + " /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.PlayPause");
  EXPECT_EQ(before, 0) << beforeOutput;
  // PlayPause without a station still gets a normal reply, but no callback runs.
  EXPECT_TRUE(calls.empty());

  mpris.SetStation("Radio One", "http://one", "");
  const auto [status, output] = DbusSend("--dest=" + kService.toStdString() + " /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.PlayPause");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(calls["PlayPause"], 1);

  // Next has no callback set here, and Seek's offset is in microseconds, 5'000'000 being five
  // seconds; both must still get normal replies.
  for (const char* member : {"Play", "Pause", "Stop", "Next", "Seek"}) {
    QVariantList arguments;
    if (QLatin1String(member) == QLatin1String("Seek")) arguments << qlonglong(5'000'000);
    EXPECT_EQ(Call(kPlayer, QString::fromLatin1(member), arguments).type(), QDBusMessage::ReplyMessage) << member;
  }
  EXPECT_EQ(Call(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
  // Each set callback ran exactly once; Next and Seek left no entries.
  EXPECT_EQ(calls, (std::map<std::string, int>{{"PlayPause", 1}, {"Play", 1}, {"Pause", 1}, {"Stop", 1}, {"Raise", 1}}));

  EXPECT_TRUE(Property(kRoot, QStringLiteral("CanRaise")).toBool());
  EXPECT_FALSE(Property(kRoot, QStringLiteral("CanQuit")).toBool());  // OnQuit is not set
  // An unknown method gets an error reply rather than no answer.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Dance")).type(), QDBusMessage::ErrorMessage);
  const QDBusMessage set = Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                                {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(0.5))});
  // Volume cannot be set; Set is refused with the standard read-only error name, and an unknown
  // property with the unknown-property name.
  EXPECT_EQ(set.errorName(), "org.freedesktop.DBus.Error.PropertyReadOnly");
  const QDBusMessage unknown = Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kPlayer, QStringLiteral("Colour")});
  EXPECT_EQ(unknown.errorName(), "org.freedesktop.DBus.Error.UnknownProperty");
}

// Next and Previous reach their callbacks only after SetCanStep(true); a stream title becomes the
// metadata title with the station as sole artist, and clearing it restores the station as title
// and drops the artist.
TEST_F(MprisTest, NextAndPreviousStepWhenAllowedAndTheTitleOnAirHasTheStationAsArtist) {
  TMprisAdaptor mpris(*service);
  ASSERT_TRUE(mpris.Register());
  int next = 0, previous = 0;
  mpris.OnNext = [&] { ++next; };
  mpris.OnPrevious = [&] { ++previous; };
  mpris.SetStation("Radio One", "http://one", "");
  EXPECT_FALSE(Property(kPlayer, QStringLiteral("CanGoNext")).toBool());
  // With stepping off, Next still replies normally; only the callback is withheld.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(next, 0) << "one station: nothing to step to";
  mpris.SetCanStep(true);
  EXPECT_TRUE(Property(kPlayer, QStringLiteral("CanGoNext")).toBool());
  EXPECT_TRUE(Property(kPlayer, QStringLiteral("CanGoPrevious")).toBool());
  const std::string dest = "--dest=" + kService.toStdString() + " /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.";
  // Next, Previous, Next in that order give the counts 2 and 1.
  EXPECT_EQ(DbusSend(dest + "Next").first, 0);
  EXPECT_EQ(DbusSend(dest + "Previous").first, 0);
  EXPECT_EQ(DbusSend(dest + "Next").first, 0);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(previous, 1);

  mpris.SetStreamTitle("Artist - Song");
  QVariantMap metadata = Metadata();
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), "Artist - Song");
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{"Radio One"});
  const auto [status, output] = DbusSend("--dest=" + kService.toStdString() +
                                         " /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get"
                                         " string:org.mpris.MediaPlayer2.Player string:Metadata");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Artist - Song"), std::string::npos) << output;
  // An empty stream title counts as none.
  mpris.SetStreamTitle("");
  metadata = Metadata();
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), "Radio One");
  EXPECT_FALSE(metadata.contains(QStringLiteral("xesam:artist")));
}

TEST_F(MprisTest, ChangesAreAnnouncedAsPropertiesChanged) {
  // dbus-monitor watches for PropertiesChanged; changes are made only after it is subscribed,
  // since a signal sent earlier would be missed.
  TMprisAdaptor mpris(*service);
  ASSERT_TRUE(mpris.Register());
  QProcess monitor;
  monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), address,
                                                  QStringLiteral("type='signal',member='PropertiesChanged'")});
  ASSERT_TRUE(monitor.waitForStarted(10'000));
  QByteArray seen;
  // dbus-monitor names itself on the bus once its match is in place.
  ASSERT_TRUE(RunEventsUntil([&] { seen += monitor.readAllStandardOutput(); return seen.contains("NameLost") || seen.contains("NameAcquired"); }, 20s)) << seen.toStdString();
  mpris.SetStation("Radio One", "http://one", "");
  mpris.SetPlaybackStatus(TPlaybackStatus::psPlaying);
  // Output is accumulated across rounds because the wanted text can arrive split over several
  // reads.
  const bool announced = RunEventsUntil([&] {
    seen += monitor.readAllStandardOutput();
    return seen.contains("Playing") && seen.contains("Radio One");
  }, 20s);
  // The monitor is stopped before the expectations so it never outlives the test.
  monitor.kill();
  monitor.waitForFinished(10'000);
  EXPECT_TRUE(announced) << seen.toStdString();
  EXPECT_TRUE(seen.contains("org.mpris.MediaPlayer2.Player")) << seen.toStdString();
}

TEST_F(MprisTest, ASecondInstanceTakesItsOwnNameAndNamesGoWithTheirAdaptors) {
  // A second adaptor on another connection finds the plain name taken and registers one with an
  // .instance suffix; each adaptor's destruction releases its name.
  auto first = std::make_unique<TMprisAdaptor>(*service);
  ASSERT_TRUE(first->Register());
  // A separate named connection plays the part of a second running program.
  QDBusConnection other = QDBusConnection::connectToBus(address, QStringLiteral("mpris-other"));
  {
    TMprisAdaptor second(other);
    ASSERT_TRUE(second.Register());
    EXPECT_TRUE(second.ServiceName().startsWith(kService + QStringLiteral(".instance"))) << second.ServiceName().toStdString();
    EXPECT_TRUE(BusNames().contains(second.ServiceName()));
  }
  // Once both adaptors are gone, no org.mpris. name remains on the bus.
  first.reset();
  const QStringList names = BusNames();
  EXPECT_FALSE(names.contains(kService));
  EXPECT_TRUE(names.filter(QStringLiteral("org.mpris.")).isEmpty()) << names.join(' ').toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("mpris-other"));

  // A connection under a name never connected is not connected, so Register fails and Registered
  // stays false.
  TMprisAdaptor offline(QDBusConnection(QStringLiteral("no-such-connection")));
  EXPECT_FALSE(offline.Register());
  EXPECT_FALSE(offline.Registered());
}

// The bridge over a real player on the local station: the desktop's PlayPause pauses and resumes
// the radio, the title is the station's name, and the state follows pauses made in the window.
TEST_F(MprisTest, TheBridgeDrivesTheRadioPlayerAndFollowsIt) {
  // The player is opened on the local station's MP3 stream, and the test waits for its start
  // callback before building the bridge.
  TLocalStation station;
  station.Start();
  TAVPlayer player;
  bool started = false;
  player.OnStart = [&](TObject*) { started = true; };
  player.OpenMovie(station.Mp3Url(), false, false);
  ASSERT_TRUE(RunEventsUntil([&] { return started; }, 20s));

  TMprisAdaptor mpris(*service);
  ASSERT_TRUE(mpris.Register());
  int stops = 0;
  // The bridge reaches the player only through these callbacks; stop also counts its calls so the
  // test can check Stop arrives once.
  TMprisBridge bridge(mpris, {.isOpen = [&] { return player.Playing(); },
                              .paused = [&] { return player.Paused(); },
                              .play = [&] { player.Play(); },
                              .pause = [&] { player.Pause(); },
                              .stop = [&] { ++stops; player.CloseMovie(); }});
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Stopped") << "no station yet";
  // Opening a station while the player plays reports Playing, with the station name as title.
  bridge.StationOpened("Local Radio", station.Mp3Url(), "");
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Playing");
  EXPECT_EQ(Metadata().value(QStringLiteral("xesam:title")).toString(), "Local Radio");

  const std::string playPause = "--dest=" + kService.toStdString() + " /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.PlayPause";
  // The same PlayPause twice first pauses, then resumes, and the reported status follows each
  // time.
  ASSERT_EQ(DbusSend(playPause).first, 0);
  EXPECT_TRUE(player.Paused());
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Paused");
  ASSERT_EQ(DbusSend(playPause).first, 0);
  EXPECT_FALSE(player.Paused());
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Playing");

  // Play while playing and Pause while paused change nothing.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
  EXPECT_FALSE(player.Paused());

  // A pause from the window's own button reaches the desktop by the bridge's poll.
  player.Pause();
  // Up to 5 s of served events for the status to catch up with a pause made outside D-Bus.
  EXPECT_TRUE(RunEventsUntil([&] { return mpris.PlaybackStatus() == TPlaybackStatus::psPaused; }, 5s));
  // Pause while already paused replies normally and leaves the player paused.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Pause")).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(player.Paused());

  EXPECT_EQ(Call(kPlayer, QStringLiteral("Stop")).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(Property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Stopped");
  // After Stop the status is Stopped; closing the station then also withdraws CanPlay.
  bridge.StationClosed();
  EXPECT_FALSE(Property(kPlayer, QStringLiteral("CanPlay")).toBool());
}

}  // namespace
}  // namespace lumenote
