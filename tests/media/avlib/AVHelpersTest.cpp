/*
 * Table checks of small media helpers: FormatMediaTime in its long and short forms, StreamRotation
 * read from a frame's display-matrix side data, StreamNumberFromUrl's parsing and rejection of bad
 * text, and Clamp.
 */
#include "media/avlib/AVHelpers.h"
#include "media/avlib/AVPtr.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

#include <stdexcept>

namespace lumenote {
namespace {

TEST(FormatMediaTime, Table) {
  struct Case {
    double seconds;
    bool shortForm;
    const char* expected;
  };
  // In the short form a time under an hour is unpadded minutes and seconds (65.25 gives "1:5"),
  // while 3725 s keeps the padded hours form.
  const Case cases[] = {
      {3725.5, false, "01:02:05.500"}, {65.25, true, "1:5"},   {3725.0, true, "01:02:05"},
      {0.005, false, "00:00:00.05"},   {0.0, true, "0:0"},     {59.999, false, "00:00:59.999"},
      {36000.0, false, "10:00:00.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatMediaTime(c.seconds, c.shortForm), c.expected) << c.seconds;
}

TEST(StreamRotation, FromTheFrameMatrixOrZeroWithout) {
  struct Case {
    double matrixAngle;  // what av_display_rotation_get answers
    double expected;
  };
  // The result is the matrix angle negated and brought into 0 to 360: -90 gives 90 and 90 gives
  // 270.
  for (const Case c : {Case{-90, 90}, Case{90, 270}, Case{-180, 180}, Case{0, 0}}) {
    AVFramePtr frame(av_frame_alloc());
    AVFrameSideData* side =
        av_frame_new_side_data(frame.get(), AV_FRAME_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    auto* matrix = reinterpret_cast<int32_t*>(side->data);
    av_display_rotation_set(matrix, -c.matrixAngle);  // the setter takes the opposite sense
    ASSERT_NEAR(av_display_rotation_get(matrix), c.matrixAngle, 1e-6);
    EXPECT_NEAR(StreamRotation(frame.get(), nullptr), c.expected, 1e-6) << c.matrixAngle;
  }
  AVFramePtr plain(av_frame_alloc());
  // A frame with no display matrix, or no frame at all, gives 0.
  EXPECT_EQ(StreamRotation(plain.get(), nullptr), 0.0);
  EXPECT_EQ(StreamRotation(nullptr, nullptr), 0.0);
}

TEST(StreamNumberFromUrl, StripsPrefixAndExtension) {
  EXPECT_EQ(StreamNumberFromUrl("stream:12.ts"), 12);
  // This is 2^53 + 1, which a double cannot hold exactly, so the parse must stay in 64-bit
  // integers.
  EXPECT_EQ(StreamNumberFromUrl("stream:9007199254740993"), 9007199254740993LL);
  EXPECT_EQ(StreamNumberFromUrl("42"), 42);
  EXPECT_THROW(StreamNumberFromUrl("stream:abc.ts"), std::invalid_argument);
  EXPECT_THROW(StreamNumberFromUrl("Stream:1"), std::invalid_argument);  // prefix is case-sensitive
  // The prefix with no digits after it is rejected too.
  EXPECT_THROW(StreamNumberFromUrl("stream:"), std::invalid_argument);
}

TEST(Clamp, LimitsToTheBounds) {
  EXPECT_EQ(Clamp(-5, 0, 10), 0);
  EXPECT_EQ(Clamp(15, 0, 10), 10);
  EXPECT_EQ(Clamp(7, 0, 10), 7);
}

}  // namespace
}  // namespace lumenote
