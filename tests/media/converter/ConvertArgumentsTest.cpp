/*
 * Tests how conversion options become a command-line word list. BuildArguments renders the
 * options, inputs and outputs into one text, and SplitArguments breaks that text into words with
 * "Converer.exe" always first. The Vector helper chains the two, so each table case compares word
 * lists. The table covers the order of option blocks, time and rate formatting, filter trimming,
 * repetition per input and per output, and quoting. Separate tests check the input-format count
 * rule, the splitter's quote rules, SetOption's replace, remove and append behaviour, and that
 * Assign carries every option.
 */
#include "media/converter/ConvertArguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumenote {
namespace {

using Args = std::vector<std::string>;

// Comparing split words rather than raw text ignores spacing in BuildArguments output, but quoting
// still counts because SplitArguments resolves quotes.
Args Vector(const TAVConvertOptions& options, const TStringList& inputs, const TStringList& outputs) {
  return SplitArguments(BuildArguments(options, inputs, outputs));
}

// One table row: configure edits a default-constructed options set before the build, and expected
// includes the program name.
struct BuildCase {
  const char* name;
  std::function<void(TAVConvertOptions&)> configure;
  TStringList inputs;
  TStringList outputs;
  Args expected;
};

// With default options the recording limit renders as "-t 9223372036854". Cases that test
// something else therefore set recording time 0, which drops the -t pair entirely.
TEST(BuildArguments, Table) {
  const std::vector<BuildCase> cases = {
      {"defaults", [](TAVConvertOptions&) {}, {"U"}, {"O"},
       {"Converer.exe", "-t", "9223372036854", "-i", "U", "O"}},
      {"live converter",
       [](TAVConvertOptions& o) {
         o.AudioOptions().SetAudioChannels(1);
         o.AudioOptions().SetAudioSampleRate(16000);
         o.AudioOptions().SetAudioSampleFmt(sfS16);
       },
       {"http://radio/x.mp3"}, {"capture.wav"},
       {"Converer.exe", "-t", "9223372036854", "-i", "http://radio/x.mp3", "-ac", "1", "-ar",
        "16000", "-sample_fmt", "s16", "capture.wav"}},
      {"two outputs repeat the block, filters and maps once",
       [](TAVConvertOptions& o) {
         // Filters and maps are written once after the inputs, while the per-output block (-ar,
         // -y, -f) is repeated in front of each output name.
         o.SetRecordingTime(0);
         o.AudioOptions().SetAudioSampleRate(8000);
         o.FilterOptions().SetAudioFilters("volume=2");
         o.StreamMaps().Add("0:a");
         // An advanced option with an empty value renders as a bare flag, here "-y".
         o.SetAdvancedOption("y", "");
         o.SetOutputFormat("wav");
       },
       {"in"}, {"a.wav", "b.wav"},
       {"Converer.exe", "-i", "in", "-af", "volume=2", "-map", "0:a", "-ar", "8000", "-y", "-f",
        "wav", "a.wav", "-ar", "8000", "-y", "-f", "wav", "b.wav"}},
      {"start time 90 minutes",
       [](TAVConvertOptions& o) {
         // 90 × 60 × 1,000,000 µs = 5,400,000,000 µs, printed as hh:mm:ss "01:30:00".
         o.SetStartTime(90LL * 60 * 1000000);
         o.SetRecordingTime(0);
       },
       {"U"}, {"O"}, {"Converer.exe", "-ss", "01:30:00", "-i", "U", "O"}},
      {"start time 1.5 s",
       [](TAVConvertOptions& o) {
         // 1,500,000 µs is 1.5 s. The fraction is dropped, so this gives "00:00:01".
         o.SetStartTime(1500000);
         o.SetRecordingTime(0);
       },
       {"U"}, {"O"}, {"Converer.exe", "-ss", "00:00:01", "-i", "U", "O"}},
      {"start time 25 h wraps",
       [](TAVConvertOptions& o) {
         // 25 h prints as "01:00:00", so the hour field wraps at 24.
         o.SetStartTime(25LL * 3600 * 1000000);
         o.SetRecordingTime(0);
       },
       {"U"}, {"O"}, {"Converer.exe", "-ss", "01:00:00", "-i", "U", "O"}},
      {"rates and ratio with two decimals",
       [](TAVConvertOptions& o) {
         // 5,500,000 µs becomes "-t 5": whole seconds, truncated.
         o.SetRecordingTime(5500000);
         // 30000/1001 ≈ 29.97002 prints with two decimals as "29.97". The input rate goes before
         // -i and the output rate after the size and aspect.
         TRational ntsc;
         ntsc.Setnum(30000);
         ntsc.Setden(1001);
         o.VideoOptions().SetFrameRate(ntsc);
         o.VideoOptions().SetInputFrameRate(ntsc);
         // 1.7777778 is rounded to two decimals, "1.78".
         o.VideoOptions().SetFrameAspectRatio(1.7777778f);
         o.VideoOptions().SetFrameWidth(640);
         o.VideoOptions().SetFrameHeight(480);
         // -threads comes right after -t and before the input rate.
         o.SetThreadCount(4);
       },
       {"U"}, {"O"},
       {"Converer.exe", "-t", "5", "-threads", "4", "-r", "29.97", "-i", "U", "-s", "640x480",
        "-aspect", "1.78", "-r", "29.97", "O"}},
      {"empty input vanishes, its -i stays",
       [](TAVConvertOptions& o) { o.SetRecordingTime(0); }, {""}, {"O"},
       {"Converer.exe", "-i", "O"}},
      {"blank filters add nothing, padded filters are trimmed",
       [](TAVConvertOptions& o) {
         // Whitespace-only video and complex filters add no flag, and the audio filter is trimmed
         // to "atempo=2".
         o.SetRecordingTime(0);
         o.FilterOptions().SetVideoFilters("   ");
         o.FilterOptions().SetAudioFilters("  atempo=2 ");
         o.FilterOptions().ComplexFilters().SetText("  ");
       },
       {"U"}, {"O"}, {"Converer.exe", "-i", "U", "-af", "atempo=2", "O"}},
      {"input formats and options before each input",
       [](TAVConvertOptions& o) {
         o.SetRecordingTime(0);
         // The two format lines pair with the two inputs in order, each giving a "-f" before its
         // "-i". The input option repeats before every input.
         o.InputFormats().SetText("concat\nlavfi");
         o.SetInputOption("safe", "0");
       },
       {"list.txt", "anullsrc"}, {"O"},
       {"Converer.exe", "-f", "concat", "-safe", "0", "-i", "list.txt", "-f", "lavfi", "-safe",
        "0", "-i", "anullsrc", "O"}},
      {"quoted paths with spaces stay whole, codec names split",
       [](TAVConvertOptions& o) {
         o.SetRecordingTime(0);
         // The codec name is not quoted, so its space splits it into two words. The input and
         // output paths are quoted and stay whole.
         o.AudioOptions().SetAudioCodecName("pcm s16le");
         o.AudioOptions().SetAudioDisable(true);
         o.VideoOptions().SetVideoStreamCopy(true);
         o.SubtitleOptions().SetSubtitleDisable(true);
       },
       {"my song.mp3"}, {"out dir/o.mkv"},
       {"Converer.exe", "-i", "my song.mp3", "-an", "-acodec", "pcm", "s16le", "-c:v", "copy",
        "-sn", "out dir/o.mkv"}},
      {"option entry without = leaves a lone dash; metadata keeps its CR LF",
       [](TAVConvertOptions& o) {
         o.SetRecordingTime(0);
         // An entry with no "=" renders as a lone "-". The metadata value is passed on with a
         // trailing CR LF.
         o.OutputOptions().Add("novalue");
         o.MetaData().Add("title=Radio");
       },
       {"U"}, {"O"},
       {"Converer.exe", "-i", "U", "-metadata", "title=Radio\r\n", "-", "O"}},
  };
  for (const BuildCase& c : cases) {
    TAVConvertOptions options;
    c.configure(options);
    EXPECT_EQ(Vector(options, c.inputs, c.outputs), c.expected) << c.name;
  }
}

// One format for two inputs makes BuildArguments throw EAVConvertError with this exact message.
TEST(BuildArguments, InputFormatsMustMatchTheInputs) {
  TAVConvertOptions options;
  options.InputFormats().Add("wav");
  try {
    BuildArguments(options, TStringList{"a", "b"}, TStringList{"o"});
    // Reached only if BuildArguments returned without throwing.
    FAIL() << "no exception";
  } catch (const EAVConvertError& e) {
    EXPECT_STREQ(e.what(), "Input Formats count not equal to input files count");
  }
}

// Each case traces the splitter. A closing quote ends the word even if text follows, so "a b" and
// c come out separate. Empty and whitespace-only quoted words are dropped, but " x " keeps its
// padding. Inside quotes a doubled quote yields one quote; outside quotes it stays literal. An
// unclosed quote runs to the end of the text.
TEST(SplitArguments, Table) {
  struct Case {
    const char* text;
    Args expected;
  };
  const Case cases[] = {
      {"", {"Converer.exe"}},
      {"  -i  a  ", {"Converer.exe", "-i", "a"}},
      {"-i \"a b\"c", {"Converer.exe", "-i", "a b", "c"}},
      {"\"\" \" \" x", {"Converer.exe", "x"}},
      {"-vf \"drawtext=text='say \"\"hi\"\"'\"", {"Converer.exe", "-vf", "drawtext=text='say \"hi\"'"}},
      {"a\"\"b \"open to end", {"Converer.exe", "a\"\"b", "open to end"}},
      {"-metadata \" x \"", {"Converer.exe", "-metadata", " x "}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitArguments(c.text), c.expected) << c.text;
}

// Names match without regard to case, and the replacing call's spelling is kept ("PRESET=slow").
// An empty value removes a present name. On an absent name it appends "y=", which FormatOptionList
// renders as " -y" with a leading space.
TEST(ConvertOptions, SetOptionReplacesRemovesOrAppends) {
  TStringList options{"preset=fast"};
  TAVConvertOptions::SetOption("PRESET", "slow", options);
  EXPECT_EQ(options.Lines(), (Args{"PRESET=slow"}));
  TAVConvertOptions::SetOption("preset", "", options);
  EXPECT_TRUE(options.Empty());
  TAVConvertOptions::SetOption("y", "", options);
  EXPECT_EQ(options.Lines(), (Args{"y="}));
  EXPECT_EQ(FormatOptionList(options), " -y");
}

// Once a concrete sample format is set, the setter ignores sfAuto.
TEST(ConvertOptions, SampleFormatCannotGoBackToAuto) {
  TAVConvertOptions options;
  options.AudioOptions().SetAudioSampleFmt(sfS16);
  options.AudioOptions().SetAudioSampleFmt(sfAuto);
  EXPECT_EQ(options.AudioOptions().AudioSampleFmt(), sfS16);
  // Assigning a set whose format is sfAuto goes through the setter too.
  options.Assign(TAVConvertOptions());
  // Assign from a fresh set keeps sfS16 but does reset the recording time to kNoRecordingLimit.
  EXPECT_EQ(options.AudioOptions().AudioSampleFmt(), sfS16);
  EXPECT_EQ(options.RecordingTime(), TAVConvertOptions::kNoRecordingLimit);
}

TEST(ConvertOptions, AssignCopiesEveryOption) {
  TAVConvertOptions source;
  source.SetStartTime(5);
  source.SetThreadCount(3);
  source.SetRecordingTime(7);
  source.AudioOptions().SetBitrate(192000);
  source.VideoOptions().SetPixFormat("yuv420p");
  source.VideoOptions().FrameRate().Setnum(25);
  source.SubtitleOptions().SetSubtitleCodecName("mov_text");
  source.FilterOptions().ComplexFilters().Add("[0:v]null");
  source.SetOutputFormat("mp4");
  source.SetAdvancedOption("shortest", "1");
  source.SetInputOption("loop", "1");
  source.InputFormats().Add("image2");
  source.StreamMaps().Add("0:v");
  source.MetaData().Add("title=x");
  TAVConvertOptions target;
  target.Assign(source);
  // Comparing the whole built text covers every option that BuildArguments renders.
  EXPECT_EQ(BuildArguments(target, TStringList{"i"}, TStringList{"o"}),
            BuildArguments(source, TStringList{"i"}, TStringList{"o"}));
  // The frame-rate numerator is checked directly as well, in addition to the built text.
  EXPECT_EQ(target.VideoOptions().FrameRate().num(), 25);
}

}  // namespace
}  // namespace lumenote
