// ffmpeg_main: one argument vector run to its end on the calling thread.
#include "media/fftools/fftools.h"

extern "C" int ffmpeg_main(int argc, char** argv, TConvertCallbacks* callbacks) {
  av_log(nullptr, AV_LOG_ERROR, "Transcoding is not available yet\n");
  if (callbacks && callbacks->ErrorProc) callbacks->ErrorProc(callbacks->Converter);
  if (callbacks && callbacks->CompleteProc) callbacks->CompleteProc(callbacks->Converter);
  return 1;
}
