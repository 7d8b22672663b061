// The option helpers the player and the probe use, and the argument forms around the ones the
// converter builds.
#include "tests/common/TestSupport.h"
#include "tests/media/fftools/FFToolsSupport.h"

#include <gtest/gtest.h>

namespace lumenote::test {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr free the void* context from init_ffmpeg_context with free_ffmpeg_context.
struct ContextDeleter {
  void operator()(void* c) const { free_ffmpeg_context(c); }
};

std::string Entry(const AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "<none>";
}

// opt_default must place each name in the dictionary of the library that owns it: codec, format
// (protocol options included), scaler or resampler. An unknown name returns
// AVERROR_OPTION_NOT_FOUND, and the last check shows it is not stored among the codec options.
TEST(FFToolsOptions, OptDefaultSortsNamesByLibrary) {
  std::unique_ptr<void, ContextDeleter> ctx(init_ffmpeg_context());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "b:a", "64k"), 0);          // codec, with specifier
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "tune", "film"), 0);        // a codec's private option
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "probesize", "5000000"), 0); // format
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "reconnect", "1"), 0);       // protocol (http)
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "sws_flags", "bicubic"), 0); // scaler
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "resampler", "swr"), 0);     // resampler
  EXPECT_EQ(opt_default(ctx.get(), nullptr, "no_such_option", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(Entry(ffmpeg_context_codec_opts(ctx.get()), "b:a"), "64k");
  EXPECT_EQ(Entry(ffmpeg_context_codec_opts(ctx.get()), "tune"), "film");
  EXPECT_EQ(Entry(ffmpeg_context_format_opts(ctx.get()), "probesize"), "5000000");
  EXPECT_EQ(Entry(ffmpeg_context_format_opts(ctx.get()), "reconnect"), "1");
  EXPECT_EQ(Entry(ffmpeg_context_sws_opts(ctx.get()), "sws_flags"), "bicubic");
  EXPECT_EQ(Entry(ffmpeg_context_swr_opts(ctx.get()), "resampler"), "swr");
  EXPECT_EQ(Entry(ffmpeg_context_codec_opts(ctx.get()), "no_such_option"), "<none>");
}

TEST(FFToolsOptions, CodecOptionsPerStream) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "b:a", "64k", 0);
  av_dict_set(&opts, "b:v", "1M", 0);
  av_dict_set(&opts, "threads", "2", 0);
  av_dict_set(&opts, "tune", "film", 0);

  // Decoding an MP3: only what an audio decoder takes.
  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, Media().speech_mp3.c_str(), nullptr, nullptr), 0);
  AVDictionary** per_stream = nullptr;
  // The MP3 has one stream, so one dictionary is expected. Of the four options only threads
  // reaches it: both bit rates are for encoders and tune is libx264's.
  ASSERT_EQ(setup_find_stream_info_opts(nullptr, in, opts, &per_stream), 1);
  EXPECT_EQ(Entry(per_stream[0], "threads"), "2");
  EXPECT_EQ(av_dict_count(per_stream[0]), 1);
  // The caller frees each per-stream dictionary and then the array.
  av_dict_free(&per_stream[0]);
  av_freep(&per_stream);
  avformat_close_input(&in);

  // Encoding video with libx264: its bit rate and private options, not the audio ones.
  AVFormatContext* out = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", nullptr), 0);
  AVStream* video = avformat_new_stream(out, nullptr);
  // The stream is marked as video so that the :v specifier matches it and :a does not.
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  AVDictionary* chosen = nullptr;
  ASSERT_EQ(filter_codec_opts(opts, AV_CODEC_ID_H264, out, video,
                              avcodec_find_encoder_by_name("libx264"), &chosen),
            0);
  // b:v is stored under its bare name b once its specifier matches. b:a is left out because the
  // stream is video, giving three entries in all.
  EXPECT_EQ(Entry(chosen, "b"), "1M");
  EXPECT_EQ(Entry(chosen, "tune"), "film");
  EXPECT_EQ(Entry(chosen, "threads"), "2");
  EXPECT_EQ(av_dict_count(chosen), 3);
  av_dict_free(&chosen);

  // Added to the same options, so this call sees every earlier entry plus one whose specifier does
  // not parse.
  av_dict_set(&opts, "b:x:y", "1", 0);  // not a stream specifier
  EXPECT_LT(filter_codec_opts(opts, AV_CODEC_ID_H264, out, video, nullptr, &chosen), 0);
  // A failed filter must leave the output dictionary null rather than partly filled.
  EXPECT_EQ(chosen, nullptr);
  avformat_free_context(out);
  av_dict_free(&opts);
}

struct FormCase {
  const char* name;
  // Placeholders are swapped for real paths in the loop below, so the cases need no TempDir of
  // their own.
  std::vector<std::string> args;  // "IN_MP3", "IN_PIC" and "OUT" are replaced
  const char* out_name;
  std::map<std::string, std::string> facts;  // ffprobe facts expected
  // Only a positive value is checked, within 0.06 s of format.duration.
  double duration;                            // expected, or < 0
};

TEST(FFToolsArguments, CommonForms) {
  // Each case is a command form around the converter's own, run in-process and then checked with
  // ffprobe; "-ss 1 -t 1.5" placed before "-i" applies to the input, so 1.5 s is expected.
  const FormCase cases[] = {
      {"complex graph with a labelled output",
       {"-i", "IN_MP3", "-filter_complex", "[0:a]volume=0.5[quiet]", "-map", "[quiet]", "-ar",
        "8000", "OUT"},
       "graph.wav",
       {{"streams.stream.0.sample_rate", "8000"}},
       -1},
      {"audio stream copy",
       {"-i", "IN_MP3", "-c:a", "copy", "OUT"},
       "copy.mp3",
       {{"streams.stream.0.codec_name", "mp3"}, {"streams.stream.0.sample_rate", "22050"}},
       -1},
      {"input start and length",
       {"-ss", "1", "-t", "1.5", "-i", "IN_MP3", "-acodec", "pcm_s16le", "OUT"},
       "cut.wav",
       {{"streams.stream.0.codec_name", "pcm_s16le"}},
       1.5},
      {"metadata, bit rate, channels",
       {"-i", "IN_MP3", "-vn", "-c:a", "aac", "-b:a", "96k", "-ac", "2", "-metadata",
        "title=Evening news", "OUT"},
       "tagged.m4a",
       {{"format.tags.title", "Evening news"}, {"streams.stream.0.channels", "2"}},
       -1},
      {"looped picture with rate, filter, size and aspect",
       {"-loop", "1", "-r", "10", "-t", "1", "-i", "IN_PIC", "-vf", "hflip", "-s", "160x90",
        "-aspect", "4:3", "-vcodec", "libx264", "-pix_fmt", "yuv420p", "-an", "-threads", "1",
        "OUT"},
       "picture.mp4",
       {{"streams.stream.0.width", "160"},
        {"streams.stream.0.height", "90"},
        {"streams.stream.0.nb_frames", "10"},
        {"streams.stream.0.display_aspect_ratio", "4:3"}},
       -1},
      {"picture and sound to segments",
       {"-loop", "1", "-i", "IN_PIC", "-i", "IN_MP3", "-map", "0:v", "-map", "1:a", "-c:v",
        "libx264", "-preset", "ultrafast", "-c:a", "aac", "-pix_fmt", "yuv420p", "-shortest",
        "-f", "segment", "-segment_time", "2", "-reset_timestamps", "1", "OUT"},
       "seg_%d.mp4",
       {{"streams.stream.0.codec_name", "h264"}, {"streams.stream.1.codec_name", "aac"}},
       -1},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args;
    // IN_MP3 and IN_PIC become the cached media, and OUT becomes out_name inside this case's
    // directory.
    for (const std::string& a : c.args)
      args.push_back(a == "IN_MP3"   ? Media().speech_mp3.string()
                     : a == "IN_PIC" ? Media().picture_small.string()
                     : a == "OUT"    ? (dir / c.out_name).string()
                                     : a);
    RecordedRun run;
    EXPECT_EQ(run.Run(args), 0);
    EXPECT_EQ(run.error_calls, 0);
    std::string name = c.out_name;
    // For segment output only the first file is probed; "%d" becomes 0, e.g. seg_%d.mp4 gives
    // seg_0.mp4.
    if (auto pos = name.find("%d"); pos != std::string::npos) name.replace(pos, 2, "0");
    auto facts = Probe(dir / name);
    for (const auto& [key, value] : c.facts) EXPECT_EQ(facts[key], value) << key;
    if (c.duration > 0) {
      EXPECT_NEAR(std::stod(facts["format.duration"]), c.duration, 0.06);
    }
  }
}

}  // namespace
}  // namespace lumenote::test
