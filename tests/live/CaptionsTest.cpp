// The caption logic on its own: PCM to samples, chunking by duration, word counting, gathering
// segments for translation, and the order in which lines are handed out.

#include "app/live/Captions.h"
#include "app/live/LineOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumenote {
namespace {

std::string Pcm(const std::vector<int16_t>& values) {
  std::string bytes;
  for (int16_t v : values) {
    bytes += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
    bytes += static_cast<char>(static_cast<uint16_t>(v) >> 8);
  }
  return bytes;
}

TEST(Captions, SamplesAreDividedBy32678AndAnOddLastByteIsIgnored) {
  struct Case {
    std::string bytes;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {Pcm({0, 1, -1}), {0.0f, static_cast<float>(1 / 32678.0), static_cast<float>(-1 / 32678.0)}},
      // Full scale maps slightly outside -1..1.
      {Pcm({32767, -32768}), {static_cast<float>(32767 / 32678.0), static_cast<float>(-32768 / 32678.0)}},
      {Pcm({1000, -1000}) + '\x7f', {static_cast<float>(1000 / 32678.0), static_cast<float>(-1000 / 32678.0)}},
      {std::string(1, '\x7f'), {}},
      {std::string(), {}},
  };
  for (const Case& c : cases) {
    std::vector<float> samples = {0.5f};  // appended to, never replaced
    AppendPcm16(samples, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    ASSERT_EQ(samples.size(), c.expected.size() + 1) << c.bytes.size() << " bytes";
    EXPECT_EQ(samples[0], 0.5f);
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(samples[i + 1], c.expected[i]);
  }
  EXPECT_GT(static_cast<float>(32767 / 32678.0), 1.0f);
}

TEST(Captions, FiftyFiveBuffersOf4096BytesMakeTheFirstSevenSecondChunk) {
  TCaptionGatherer gatherer;
  const std::string buffer(4096, '\x01');
  for (int i = 1; i <= 54; ++i) {
    EXPECT_FALSE(gatherer.AddBuffer(buffer.data(), 4096, 7)) << "buffer " << i;
  }
  EXPECT_EQ(gatherer.Samples().size(), 54u * 2048u);  // 110592: not yet above 112000
  const auto chunk = gatherer.AddBuffer(buffer.data(), 4096, 7);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 112640u);
  EXPECT_TRUE(gatherer.Samples().empty());
}

TEST(Captions, AChunkNeedsStrictlyMoreSamplesThanTheDuration) {
  TCaptionGatherer gatherer;
  const std::string second(32000, '\0');  // exactly one second
  EXPECT_FALSE(gatherer.AddBuffer(second.data(), 32000, 1));
  const auto chunk = gatherer.AddBuffer(second.data(), 3, 1);  // one more sample, odd byte ignored
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 16001u);
}

TEST(Captions, CountWordsCountsRunsBetweenTabLineFeedCarriageReturnAndSpace) {
  struct Case {
    const char* text;
    int32_t words;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {" one", 1},
      {"one two  three", 3},
      {"a\tb\nc\rd e", 5},
      {"hello, world ! ...", 4},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", 1},  // unspaced Chinese is one word
      {"a\vb\fc", 1},                                           // other controls join words
      {"\xE3\x80\x80", 1},                                      // an ideographic space is no separator
  };
  for (const Case& c : cases) EXPECT_EQ(CountWords(c.text), c.words) << c.text;
}

std::string Words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return text;
}

TDateTime Seconds(double s) { return s / kSecondsPerDay; }

TEST(Captions, GatheredTextIsTranslatedOnlyAboveTheThresholdWithTheSpanOfItsSegments) {
  TCaptionGatherer gatherer;
  gatherer.AppendSegment(Words(10), Seconds(1), Seconds(3));
  EXPECT_FALSE(gatherer.TakeTextToTranslate(true, 18));
  gatherer.AppendSegment(Words(8), Seconds(3), Seconds(5));  // 18 words: kept
  EXPECT_FALSE(gatherer.TakeTextToTranslate(true, 18));
  EXPECT_EQ(gatherer.Text(), " " + Words(10) + " " + Words(8));
  gatherer.AppendSegment("one", Seconds(7.5), Seconds(8));  // 19
  const auto gathered = gatherer.TakeTextToTranslate(true, 18);
  ASSERT_TRUE(gathered);
  EXPECT_EQ(gathered->Text, " " + Words(10) + " " + Words(8) + " one");
  EXPECT_DOUBLE_EQ(gathered->From, Seconds(1));
  EXPECT_DOUBLE_EQ(gathered->To, Seconds(8));
  EXPECT_TRUE(gatherer.Text().empty());
  // The next span starts with the next segment.
  gatherer.AppendSegment(Words(19), Seconds(9), Seconds(10));
  const auto next = gatherer.TakeTextToTranslate(true, 18);
  ASSERT_TRUE(next);
  EXPECT_DOUBLE_EQ(next->From, Seconds(9));
}

TEST(Captions, WithTranslationOffNothingGathersBeyondTheLatestSegment) {
  TCaptionGatherer gatherer;
  for (int i = 0; i < 5; ++i) {
    gatherer.AppendSegment(Words(30), Seconds(i), Seconds(i + 1));
    EXPECT_EQ(gatherer.Text(), " " + Words(30));
    EXPECT_FALSE(gatherer.TakeTextToTranslate(false, 18));
    EXPECT_TRUE(gatherer.Text().empty());
  }
  // On again: gathering (and the span) starts with the next segment.
  gatherer.AppendSegment(Words(19), Seconds(6), Seconds(7));
  const auto gathered = gatherer.TakeTextToTranslate(true, 18);
  ASSERT_TRUE(gathered);
  EXPECT_EQ(gathered->Text, " " + Words(19));
  EXPECT_DOUBLE_EQ(gathered->From, Seconds(6));
}

// A chunk's start is the samples handed before it, counted from the station's first sample;
// samples of the previous station still gathered when a station starts come before its start.
TEST(Captions, StationTimeCountsTheSamplesHandedSinceTheStationStarted) {
  TCaptionGatherer gatherer;
  const std::string pcm(32002, '\0');
  ASSERT_TRUE(gatherer.AddBuffer(pcm.data(), 32002, 1));   // a chunk of 16001 samples
  ASSERT_FALSE(gatherer.AddBuffer(pcm.data(), 16000, 1));  // 8000 samples of the old station
  gatherer.StartStation();                                  // the new station starts at 24001
  EXPECT_DOUBLE_EQ(gatherer.StationTime(24001, Seconds(1.25)), Seconds(1.25));
  const auto chunk = gatherer.AddBuffer(pcm.data(), 32000, 1);  // 8000 old + 16000 new samples
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 24000u);
  EXPECT_DOUBLE_EQ(gatherer.StationTime(16001, Seconds(0.25)), 0.0) << "old audio: at the start";
  EXPECT_DOUBLE_EQ(gatherer.StationTime(16001, Seconds(1)), Seconds(0.5));
  EXPECT_DOUBLE_EQ(gatherer.StationTime(16001 + 24000, Seconds(2)), Seconds(1 + 2));
}

TLiveLine Line(const std::string& text) { return TLiveLine{{text, 0xFFFFFFFF, 10, true}}; }

std::vector<std::string> Texts(const std::vector<TLiveLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.Text);
  return texts;
}

TEST(LineOrder, LinesBehindAnOpenTranslationWaitUntilItIsFilledOrDropped) {
  TLineOrder order;
  order.Add(Line("a"));
  const uint64_t first = order.Reserve();
  order.Add(Line("b"));  // the transcript of the segment that completed the translation
  const uint64_t second = order.Reserve();
  order.Add(Line("c"));
  EXPECT_EQ(Texts(order.TakeReady()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(order.PendingCount(), 2);

  order.Fill(second, Line("T2"));  // finished out of order: still waits behind the first
  EXPECT_TRUE(order.TakeReady().empty());
  order.Fill(first, Line("T1"));
  EXPECT_EQ(Texts(order.TakeReady()), (std::vector<std::string>{"T1", "b", "T2", "c"}));
  EXPECT_EQ(order.PendingCount(), 0);

  const uint64_t failed = order.Reserve();
  order.Add(Line("d"));
  order.Drop(failed);
  order.Fill(failed, Line("late"));  // a dropped place stays dropped
  EXPECT_EQ(Texts(order.TakeReady()), (std::vector<std::string>{"d"}));

  const uint64_t forgotten = order.Reserve();
  order.Clear();
  order.Fill(forgotten, Line("after clear"));
  order.Add(Line("e"));
  EXPECT_EQ(Texts(order.TakeReady()), (std::vector<std::string>{"e"}));
}

}  // namespace
}  // namespace lumenote
