#ifndef LUMENOTE_FFTOOLS_H
#define LUMENOTE_FFTOOLS_H
// fftools: the transcoder library. It runs one argument vector in the syntax of the ffmpeg
// command-line tool ("prog -i in.mp3 -ar 16000 -ac 1 out.wav") with libavformat, libavcodec,
// libavfilter, libswresample and libswscale, and talks back through a callback record instead of
// a console. It also offers the small option helpers the player and the probe use at open.
//
// Thread safety:
// - ffmpeg_main runs on the calling thread and keeps every bit of its state on that thread's
//   stack and heap: several runs may go on at once on different threads. Every callback of a run
//   and every log line of a run (through av_log) comes on the thread that called ffmpeg_main.
// - An option context (init_ffmpeg_context) belongs to one thread at a time; different contexts
//   may be used on different threads at once.
// - setup_find_stream_info_opts and filter_codec_opts only read their inputs; they may be called
//   from any thread.
// - The library installs no log callback and touches no process-wide FFmpeg setting.
//
// Errors are logged through av_log at AV_LOG_ERROR before they are reported.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>

#if defined(_WIN32)
#define FFTOOLS_API __declspec(dllexport)
#else
#define FFTOOLS_API __attribute__((visibility("default")))
#endif

// The values GetStateProc writes to its action argument.
enum {
  FFTOOLS_ACTION_NONE = 0,   // carry on
  FFTOOLS_ACTION_STOP = 1,   // end the run now, leaving complete, playable outputs
  FFTOOLS_ACTION_PAUSE = 2,  // hold processing until the action is no longer 2
};

// The callback record of one run: 64 bytes, every callback gets Converter first.
// Callbacks may be null except where said otherwise; a null GetStateProc never stops or pauses.
typedef struct TConvertCallbacks {
  // The caller's own pointer, handed back as the first argument of every callback.
  void* Converter;
  // Reserved; callers write 0 and 1. The library does not read them.
  int32_t Param1;
  int32_t Param2;
  // Polled before every packet with *action at 0; returns the caller's state number and writes
  // 1 (stop) or 2 (pause) to *action when it wants the run to stop or hold.
  int32_t (*GetStateProc)(void* opaque, int32_t* action);
  // Seconds converted so far and the total seconds expected (0 when unknown).
  void (*ProgressProc)(void* opaque, double converted, double total);
  // A video frame just before encoding: packed BGRA (AV_PIX_FMT_BGRA), rows of exactly
  // width * 4 bytes in data[0]. timeStamp is the frame's time in seconds. Setting *modified to 1
  // makes the library encode the pixels as the callback left them. Only the first encoded video
  // stream of a run is reported.
  void (*VideoFrameProc)(void* opaque, AVFrame* frame, double timeStamp, int32_t* modified);
  // An audio frame just before encoding, in the output's sample format, rate and channels,
  // packed (interleaved) in data[0]; a planar output format arrives as its packed equivalent.
  // Only the first encoded audio stream of a run is reported.
  void (*AudioFrameProc)(void* opaque, AVFrame* frame);
  // Once at the end of every run: finished, stopped or failed. Always the last callback.
  void (*CompleteProc)(void* opaque);
  // A failure, after its error line was logged at AV_LOG_ERROR; CompleteProc follows.
  void (*ErrorProc)(void* opaque);
} TConvertCallbacks;

#ifdef __cplusplus
static_assert(sizeof(TConvertCallbacks) == 64, "TConvertCallbacks is a 64-byte record");
static_assert(offsetof(TConvertCallbacks, Param1) == 8 && offsetof(TConvertCallbacks, Param2) == 12,
              "TConvertCallbacks parameters");
static_assert(offsetof(TConvertCallbacks, GetStateProc) == 16 &&
                  offsetof(TConvertCallbacks, ProgressProc) == 24 &&
                  offsetof(TConvertCallbacks, VideoFrameProc) == 32 &&
                  offsetof(TConvertCallbacks, AudioFrameProc) == 40 &&
                  offsetof(TConvertCallbacks, CompleteProc) == 48 &&
                  offsetof(TConvertCallbacks, ErrorProc) == 56,
              "TConvertCallbacks callback offsets");
#else
_Static_assert(sizeof(TConvertCallbacks) == 64, "TConvertCallbacks is a 64-byte record");
_Static_assert(offsetof(TConvertCallbacks, GetStateProc) == 16 &&
                   offsetof(TConvertCallbacks, ErrorProc) == 56,
               "TConvertCallbacks callback offsets");
#endif

// Creates an option context: four dictionaries (format, codec, scaler, resampler options) that
// opt_default fills. Returns null when out of memory. Release it with free_ffmpeg_context.
FFTOOLS_API void* init_ffmpeg_context(void);

// Releases a context from init_ffmpeg_context and its dictionaries. Null is allowed.
FFTOOLS_API void free_ffmpeg_context(void* context);

// Stores one option by its AVOption name, as the ffmpeg tool does for options it has no flag of
// its own for: a codec option (with an optional ":stream specifier" suffix, e.g. "b:a") goes to
// the codec options, a format option (demuxer, muxer or protocol) to the format options, a
// swscale or swresample option to those. `unused` is ignored (pass null).
// Returns 0 when the option was accepted, AVERROR_OPTION_NOT_FOUND when no library knows the name
// (nothing is stored then), another negative AVERROR on bad arguments.
FFTOOLS_API int opt_default(void* context, void* unused, const char* name, const char* value);

// The dictionaries gathered by opt_default; owned by the context and valid until its next
// opt_default or its release. Copy them (av_dict_copy) to use them. Null when empty.
FFTOOLS_API const AVDictionary* ffmpeg_context_format_opts(const void* context);
FFTOOLS_API const AVDictionary* ffmpeg_context_codec_opts(const void* context);
FFTOOLS_API const AVDictionary* ffmpeg_context_sws_opts(const void* context);
FFTOOLS_API const AVDictionary* ffmpeg_context_swr_opts(const void* context);

// Per-stream decoder options for avformat_find_stream_info: for each stream of `s`, the entries
// of `codec_opts` (null: none) that apply to that stream's decoder (filter_codec_opts).
// On success *out is an array of s->nb_streams dictionaries (null when there are no streams) and
// the result is s->nb_streams; the caller frees each with av_dict_free, then the array with
// av_freep(out). On failure a negative AVERROR and *out is null. `context` may be null.
FFTOOLS_API int setup_find_stream_info_opts(void* context, AVFormatContext* s,
                                            AVDictionary* codec_opts, AVDictionary*** out);

// The entries of `opts` that apply to one stream's codec: generic codec options and the private
// options of `codec`, for an encoder when `s` is an output context (s->oformat set), otherwise
// for a decoder. A key may carry a stream specifier ("threads:a", "b:v:0"); entries whose
// specifier does not match `st` are left out. When `codec` is null it is looked up from
// `codec_id`. Returns 0 with *out set (the caller frees it; null when nothing applies), or a
// negative AVERROR (an invalid stream specifier) with *out null.
FFTOOLS_API int filter_codec_opts(const AVDictionary* opts, enum AVCodecID codec_id,
                                  AVFormatContext* s, AVStream* st, const AVCodec* codec,
                                  AVDictionary** out);

// Runs one argument vector to its end on the calling thread. argv[0] is the program name;
// argv[1..argc-1] follow the ffmpeg tool's syntax: per-input options, "-i input", per-output
// options, output; existing outputs are overwritten; there is no console input. Every argument
// the library does not understand fails the run. callbacks may be null (nothing is reported).
// Returns 0 when the run finished or was stopped, non-zero when it failed.
FFTOOLS_API int ffmpeg_main(int argc, char** argv, TConvertCallbacks* callbacks);

// As ffmpeg_main, but VideoFrameProc gets only every video_frame_interval-th frame of the
// reported stream (frames interval, 2 * interval, ... counted from 1); the frames in between are
// neither converted to BGRA nor reported, which spares a caller that only looks at some frames
// their conversion. An interval of 1 or less reports every frame, as ffmpeg_main does.
FFTOOLS_API int ffmpeg_main_sampled(int argc, char** argv, TConvertCallbacks* callbacks,
                                    int32_t video_frame_interval);

// Kept for callers that expect it: runs hold no process-wide state, so there is nothing to
// clean up and the call does nothing.
FFTOOLS_API void ffmpeg_cleanup(int ret);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // LUMENOTE_FFTOOLS_H
