/*
 * Keeps the screen saver off through the desktop's org.freedesktop.ScreenSaver service on the
 * session bus: Inhibit stores the cookie the service answers with, and UnInhibit hands that cookie
 * back without waiting for a reply.
 */
#include "media/player/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace lumenote {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
// A short answer time: the UI thread makes the call.
constexpr int kCallTimeoutMs = 500;

bool SessionBusAvailable() {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  return QDBusConnection::sessionBus().isConnected();
}

}  // namespace

TScreenSaverInhibitor::~TScreenSaverInhibitor() { UnInhibit(); }

void TScreenSaverInhibitor::Inhibit() {
  if (FCookie != 0 || !SessionBusAvailable()) return;
  QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
  if (!saver.isValid()) return;
  saver.setTimeout(kCallTimeoutMs);
  QDBusReply<uint> reply = saver.call("Inhibit", "Lumenote", "Playing media");
  // A failed or timed-out call leaves FCookie at 0, so a later Inhibit asks again.
  if (reply.isValid()) FCookie = reply.value();
}

void TScreenSaverInhibitor::UnInhibit() {
  if (FCookie == 0) return;
  // The cookie is cleared before the call, so even without a bus the inhibitor counts as released.
  const uint32_t cookie = FCookie;
  FCookie = 0;
  if (!SessionBusAvailable()) return;
  QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
  if (!saver.isValid()) return;
  saver.setTimeout(kCallTimeoutMs);
  saver.call(QDBus::NoBlock, "UnInhibit", cookie);
}

}  // namespace lumenote
