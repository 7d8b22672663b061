/*
 * Publishes the player on the session bus under the MPRIS interfaces. TMprisAdaptor keeps the
 * state: the current station, its stream title, the playback status, whether stepping is possible,
 * and the owner's callbacks. TMprisObject answers method calls, property reads and introspection
 * from that state. Register must succeed before anything is announced. After that, each state
 * change that actually changes something sends a PropertiesChanged signal for the player
 * properties it affects. Method calls are passed to the owner's callbacks through Invoke, so an
 * exception from the owner is logged and does not reach the D-Bus dispatch.
 */
#include "desktop/MprisAdaptor.h"

#include "platform/DebugOutput.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QUrl>

#include <exception>
#include <utility>

namespace lumenote {
namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
// Register first tries this name. If the name is taken, it tries the name with ".instance" and the
// process id appended, for example ".instance4242" for process 4242.
const QString kServicePrefix = QStringLiteral("org.mpris.MediaPlayer2.lumenote");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// What Introspect answers for the object (the bus adds the standard interfaces around it).
const char kIntrospection[] = R"(  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
)";

// psStopped, and any value the switch does not list, falls through to "Stopped".
QString StatusText(TPlaybackStatus status) {
  switch (status) {
    case TPlaybackStatus::psPlaying: return QStringLiteral("Playing");
    case TPlaybackStatus::psPaused: return QStringLiteral("Paused");
    case TPlaybackStatus::psStopped: break;
  }
  return QStringLiteral("Stopped");
}

// A callback of the owner; what it throws is reported here and never reaches the D-Bus dispatch.
void Invoke(const std::function<void()>& callback, const char* name) {
  // A callback that is not set is skipped without a message. The D-Bus call is still answered as
  // handled.
  if (!callback) return;
  try {
    callback();
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("mpris ") + name + ": " + error.what());
  }
}

}  // namespace

// The object on the bus: answers the two MPRIS interfaces and their properties from the adaptor's
// state. Qt delivers its messages on the thread the object lives on, the UI thread.
class TMprisObject : public QDBusVirtualObject {
 public:
  // The object keeps a reference to its adaptor and reads the adaptor's state on every call, so it
  // must not outlive the adaptor. The adaptor owns it through FObject.
  explicit TMprisObject(TMprisAdaptor& owner) : FOwner(owner) {}

  // The argument names the path being introspected. It is ignored because the object is registered
  // as a single node.
  QString introspect(const QString&) const override { return QString::fromUtf8(kIntrospection); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  QVariantMap RootProperties() const;
  QVariantMap PlayerProperties() const;

 private:
  QVariantMap Metadata() const;
  bool HandleProperties(const QDBusMessage& message, const QDBusConnection& connection);
  bool HandleRoot(const QString& member);
  bool HandlePlayer(const QString& member);
  static void Reply(const QDBusMessage& reply, const QDBusMessage& call, const QDBusConnection& connection);

  TMprisAdaptor& FOwner;
};

QVariantMap TMprisObject::RootProperties() const {
  // CanQuit and CanRaise follow whether the owner set OnQuit and OnRaise. The URI schemes and MIME
  // types lists are empty, matching an OpenUri that does nothing.
  return {{QStringLiteral("CanQuit"), static_cast<bool>(FOwner.OnQuit)},
          {QStringLiteral("CanRaise"), static_cast<bool>(FOwner.OnRaise)},
          {QStringLiteral("HasTrackList"), false},
          {QStringLiteral("Identity"), FOwner.FIdentity},
          {QStringLiteral("DesktopEntry"), FOwner.FDesktopEntry},
          {QStringLiteral("SupportedUriSchemes"), QStringList()},
          {QStringLiteral("SupportedMimeTypes"), QStringList()}};
}

QVariantMap TMprisObject::PlayerProperties() const {
  const bool station = FOwner.HasStation();
  // Rate, Volume and Position are fixed at 1.0, 1.0 and 0, as for a live stream. CanPlay and
  // CanPause follow HasStation, and both step flags follow CanStep.
  return {{QStringLiteral("PlaybackStatus"), StatusText(FOwner.FStatus)},
          {QStringLiteral("Rate"), 1.0},
          {QStringLiteral("Metadata"), Metadata()},
          {QStringLiteral("Volume"), 1.0},
          {QStringLiteral("Position"), qlonglong(0)},
          {QStringLiteral("MinimumRate"), 1.0},
          {QStringLiteral("MaximumRate"), 1.0},
          {QStringLiteral("CanGoNext"), FOwner.CanStep()},
          {QStringLiteral("CanGoPrevious"), FOwner.CanStep()},
          {QStringLiteral("CanPlay"), station},
          {QStringLiteral("CanPause"), station},
          {QStringLiteral("CanSeek"), false},
          {QStringLiteral("CanControl"), true}};
}

QVariantMap TMprisObject::Metadata() const {
  if (!FOwner.FStation) {
    // With no station, the metadata holds only the MPRIS "no track" id.
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
  }
  const TMprisAdaptor::TStation& station = *FOwner.FStation;
  QVariantMap metadata{
      {QStringLiteral("mpris:trackid"),
       QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/lumenote/Station/%1").arg(FOwner.FTrackNumber)))},
      {QStringLiteral("xesam:title"), QString::fromStdString(station.title.empty() ? station.name : station.title)},
      {QStringLiteral("xesam:url"), QString::fromStdString(station.url)}};
  if (!station.title.empty()) {
    metadata.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(station.name)});
  }
  if (!station.picture.empty()) {
    const QFileInfo picture(QString::fromStdString(station.picture));
    // A relative picture path is made absolute before it is turned into a file URL.
    metadata.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(picture.absoluteFilePath()).toString());
  }
  return metadata;
}

void TMprisObject::Reply(const QDBusMessage& reply, const QDBusMessage& call, const QDBusConnection& connection) {
  // Calls sent with the no-reply flag get no answer, neither a reply nor an error.
  if (call.isReplyRequired()) connection.send(reply);
}

bool TMprisObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // Signals and calls to other paths return false, so Qt deals with them instead.
  if (message.type() != QDBusMessage::MethodCallMessage || message.path() != kObjectPath) return false;
  const QString& interface = message.interface();
  if (interface == kPropertiesInterface) return HandleProperties(message, connection);
  // Calls without an interface name are matched by member name, as the D-Bus specification allows.
  const bool root = interface.isEmpty() || interface == kRootInterface;
  const bool player = interface.isEmpty() || interface == kPlayerInterface;
  // When the interface name is empty, the root interface is tried first, so a member name that
  // existed on both would go to the root interface.
  const bool handled = (root && HandleRoot(message.member())) || (player && HandlePlayer(message.member()));
  // Only handled calls are answered here, and the answer is an empty reply. Unhandled calls return
  // false to Qt.
  if (handled) Reply(message.createReply(), message, connection);
  return handled;
}

bool TMprisObject::HandleRoot(const QString& member) {
  if (member == QLatin1String("Raise")) {
    Invoke(FOwner.OnRaise, "Raise");
  } else if (member == QLatin1String("Quit")) {
    Invoke(FOwner.OnQuit, "Quit");
  } else {
    return false;
  }
  return true;
}

bool TMprisObject::HandlePlayer(const QString& member) {
  const bool station = FOwner.HasStation();
  if (member == QLatin1String("Play")) {
    // Without a station, Play, Pause and PlayPause do nothing but still count as handled, so the
    // caller gets a normal reply. Stop is passed on in every case.
    if (station) Invoke(FOwner.OnPlay, "Play");
  } else if (member == QLatin1String("Pause")) {
    if (station) Invoke(FOwner.OnPause, "Pause");
  } else if (member == QLatin1String("PlayPause")) {
    if (station) Invoke(FOwner.OnPlayPause, "PlayPause");
  } else if (member == QLatin1String("Stop")) {
    Invoke(FOwner.OnStop, "Stop");
  } else if (member == QLatin1String("Next")) {
    if (FOwner.CanStep()) Invoke(FOwner.OnNext, "Next");
  } else if (member == QLatin1String("Previous")) {
    if (FOwner.CanStep()) Invoke(FOwner.OnPrevious, "Previous");
  } else if (member != QLatin1String("Seek") && member != QLatin1String("SetPosition") &&
             member != QLatin1String("OpenUri")) {
    return false;  // the rest have no effect on a live stream, as CanSeek says
  }
  return true;
}

bool TMprisObject::HandleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
  const QVariantList arguments = message.arguments();
  const QString interface = arguments.value(0).toString();
  // An unknown interface gives an empty map, which the check below reports as UnknownInterface.
  const QVariantMap properties = interface == kRootInterface     ? RootProperties()
                                 : interface == kPlayerInterface ? PlayerProperties()
                                                                 : QVariantMap();
  const auto error = [&](const char* name, const QString& text) {
    Reply(message.createErrorReply(QString::fromLatin1(name), text), message, connection);
    return true;
  };
  // The first argument must be a string. A missing or non-string interface argument gets
  // InvalidArgs before anything else is checked.
  if (arguments.isEmpty() || arguments.value(0).userType() != QMetaType::QString) {
    return error("org.freedesktop.DBus.Error.InvalidArgs", QStringLiteral("An interface name is needed"));
  }
  if (properties.isEmpty()) {
    return error("org.freedesktop.DBus.Error.UnknownInterface", QStringLiteral("No interface ") + interface);
  }
  const QString& member = message.member();
  if (member == QLatin1String("GetAll")) {
    // GetAll returns the whole map, as the a{sv} that the Properties interface expects.
    Reply(message.createReply(QVariant(properties)), message, connection);
    return true;
  }
  const QString name = arguments.value(1).toString();
  // The name is checked before the member, so a Set of an unknown property gets UnknownProperty
  // rather than PropertyReadOnly.
  if (!properties.contains(name)) {
    return error("org.freedesktop.DBus.Error.UnknownProperty", QStringLiteral("No property ") + name);
  }
  if (member == QLatin1String("Get")) {
    // The value is wrapped in a QDBusVariant so that the reply carries a variant, which is the
    // form Get returns.
    Reply(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))), message, connection);
    return true;
  }
  if (member == QLatin1String("Set")) {
    return error("org.freedesktop.DBus.Error.PropertyReadOnly", QStringLiteral("Property ") + name + " is read-only");
  }
  // Other members of the Properties interface are not handled and are left to Qt.
  return false;
}

// The connection is kept by value, and the object on the bus is created here. Nothing is published
// until Register is called.
TMprisAdaptor::TMprisAdaptor(QDBusConnection connection, QString identity, QString desktopEntry)
    : FConnection(std::move(connection)),
      FIdentity(std::move(identity)),
      FDesktopEntry(std::move(desktopEntry)),
      FObject(std::make_unique<TMprisObject>(*this)) {}

// Undoes Register in reverse order: first the claimed service name, then the object path.
TMprisAdaptor::~TMprisAdaptor() {
  if (!Registered()) return;
  FConnection.unregisterService(FServiceName);
  FConnection.unregisterObject(kObjectPath);
}

bool TMprisAdaptor::Register() {
  // Calling Register again once it has succeeded does nothing.
  if (Registered()) return true;
  if (!FConnection.isConnected() ||
      !FConnection.registerVirtualObject(kObjectPath, FObject.get(), QDBusConnection::SingleNode)) {
    return false;
  }
  for (const QString& name :
       {kServicePrefix, kServicePrefix + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
    if (FConnection.registerService(name)) {
      FServiceName = name;
      return true;
    }
  }
  // If neither name could be claimed, the object is removed again so that a later Register starts
  // from nothing.
  FConnection.unregisterObject(kObjectPath);
  return false;
}

void TMprisAdaptor::SetStation(const std::string& name, const std::string& url, const std::string& pictureFile) {
  // The number is raised before the station is stored, so the Metadata announced by ReplaceStation
  // already carries the new track id.
  ++FTrackNumber;
  ReplaceStation(TStation{name, url, pictureFile});
}

// Clearing announces the change even when there was no station.
void TMprisAdaptor::ClearStation() { ReplaceStation(std::nullopt); }

void TMprisAdaptor::SetStreamTitle(const std::string& title) {
  // With no station, or with the same title, nothing changes and no signal is sent. Only Metadata
  // is announced, because CanPlay and CanPause depend on the station, not the title.
  if (!FStation || FStation->title == title) return;
  FStation->title = title;
  AnnouncePlayerChange({QStringLiteral("Metadata")});
}

std::string TMprisAdaptor::TrackTitle() const {
  if (!FStation) return {};
  // Gives the same text as the xesam:title in Metadata: the stream title, or the station name when
  // the title is empty.
  return FStation->title.empty() ? FStation->name : FStation->title;
}

void TMprisAdaptor::SetCanStep(bool canStep) {
  if (canStep == FCanStep) return;
  FCanStep = canStep;
  // Both step properties come from the same flag, so they are always announced together.
  AnnouncePlayerChange({QStringLiteral("CanGoNext"), QStringLiteral("CanGoPrevious")});
}

void TMprisAdaptor::ReplaceStation(std::optional<TStation> station) {
  FStation = std::move(station);
  // These three are announced on every replacement, even when the new station equals the old one.
  AnnouncePlayerChange({QStringLiteral("Metadata"), QStringLiteral("CanPlay"), QStringLiteral("CanPause")});
}

void TMprisAdaptor::SetPlaybackStatus(TPlaybackStatus status) {
  if (status == FStatus) return;
  FStatus = status;
  AnnouncePlayerChange({QStringLiteral("PlaybackStatus")});
}

void TMprisAdaptor::AnnouncePlayerChange(const QStringList& properties) const {
  // Before Register succeeds, changes only update the state. A later GetAll then reads the current
  // values.
  if (!Registered()) return;
  const QVariantMap all = FObject->PlayerProperties();
  QVariantMap changed;
  // The full player map is built, and only the named properties are copied from it, so the signal
  // carries the same values a Get would return.
  for (const QString& name : properties) changed.insert(name, all.value(name));
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"));
  // The PropertiesChanged arguments are: the interface, the changed values, and an empty list of
  // invalidated names.
  signal << kPlayerInterface << changed << QStringList();
  FConnection.send(signal);
}

}  // namespace lumenote
