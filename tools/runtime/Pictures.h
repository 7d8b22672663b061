#pragma once
// Pictures the runtime preparer draws: station pictures and the still pictures of memento clips.

#include <QColor>
#include <QImage>
#include <QString>

namespace lumenote::runtime {

// A square station picture: a coloured tile with the station's short name.
QImage DrawStationPicture(const QString& shortName, const QColor& colour);

// A 1920x1080 still picture for memento clips. The "listen" picture carries the audio alone;
// the other leaves the lower part calm for burnt-in subtitles.
QImage DrawClipStill(bool listen);

}  // namespace lumenote::runtime
