#pragma once
// The built-in cover picture the radio player shows for a stream without video.
//
// Any thread (it only paints into an image).

#include <QImage>

namespace lumenote {

// A 640 x 360 picture in calm blues: sound waves around a small radio mast, with the upper part
// left dark so that light subtitle lines stay readable over it.
QImage BuiltInCoverPicture();

}  // namespace lumenote
