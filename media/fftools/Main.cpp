// ffmpeg_main: one argument vector run to its end on the calling thread.
#include "media/fftools/fftools.h"

#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

namespace lumenote::fftools {

namespace {

void LogError(const char* message) { av_log(nullptr, AV_LOG_ERROR, "%s\n", message); }

// Sets up and runs the session; returns false when the run failed (its error line is logged).
bool RunSession(Session& s, int argc, char** argv) {
  try {
    s.job = ParseArguments(argc, argv);
    OpenInputs(s);
    AddComplexGraphs(s);
    CreateOutputs(s);
    OpenDecoders(s);
    Transcode(s);
    return !s.failed;
  } catch (const RunStopped&) {
    return true;
  } catch (const std::exception& e) {
    LogError(e.what());
  } catch (...) {
    LogError("Transcoding failed");
  }
  // Outputs that already have their header still get a trailer, so what was written plays.
  try {
    CloseOutputs(s, true);
  } catch (const std::exception& e) {
    av_log(nullptr, AV_LOG_WARNING, "%s\n", e.what());
  }
  return false;
}

}  // namespace

}  // namespace lumenote::fftools

extern "C" int ffmpeg_main(int argc, char** argv, TConvertCallbacks* callbacks) {
  return ffmpeg_main_sampled(argc, argv, callbacks, 1);
}

extern "C" int ffmpeg_main_sampled(int argc, char** argv, TConvertCallbacks* callbacks,
                                   int32_t video_frame_interval) {
  using namespace lumenote::fftools;
  Reporter reporter(callbacks, video_frame_interval);
  bool ok = false;
  try {
    // Everything of the run is released before CompleteProc tells the caller it is over.
    auto session = std::make_unique<Session>(reporter);
    ok = RunSession(*session, argc, argv);
  } catch (...) {
    LogError("Transcoding failed");
  }
  if (!ok) reporter.Error();
  reporter.Complete();
  return ok ? 0 : 1;
}
