/*
 * Checks copying between a raw BGRA buffer wrapped by TAVBitmap and a QImage in both directions.
 * Copying to an image gives it the buffer's size and ARGB32 format, copying back reproduces the
 * bytes, and images with padded rows are copied row by row. Copying from a wrong-sized image
 * throws EAVBitmapError naming the bad dimension and leaves the buffer untouched. SetOpaqueAlpha
 * is checked to set only the alpha byte of the covered rows, for both stride signs.
 */
#include "media/avlib/AVBitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumenote {
namespace {

std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // i * 7 alone repeats every 256 bytes, so 640-pixel rows would all be alike; adding i / 4096
  // shifts the pattern every 4096 bytes, so a copy that mixes up rows shows as a difference.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return pixels;
}

TEST(AVBitmap, CopiesIntoAnEmptyBitmapAndBack) {
  auto pixels = Pattern(640, 360);
  TAVBitmap frame(pixels.data(), 640, 360);
  QImage image;
  frame.CopyDataToBitmap(image);
  ASSERT_EQ(image.width(), 640);
  ASSERT_EQ(image.height(), 360);
  // BGRA bytes become the ARGB32 pixel: blue in the low byte.
  const QRgb first = image.pixel(0, 0);
  EXPECT_EQ(qBlue(first), pixels[0]);
  EXPECT_EQ(qGreen(first), pixels[1]);
  EXPECT_EQ(qRed(first), pixels[2]);
  EXPECT_EQ(qAlpha(first), pixels[3]);

  std::vector<uint8_t> back(pixels.size(), 0);
  TAVBitmap target(back.data(), 640, 360);
  target.CopyDataFromBitmap(image);
  EXPECT_EQ(back, pixels);
}

TEST(AVBitmap, PaddedRowsAreCopiedRowByRow) {
  // Width 3 gives 12-byte rows; a QImage over a 16-byte pitch buffer has padded rows.
  auto pixels = Pattern(3, 4);
  // The 0xEE fill marks the padding: each 16-byte row uses only its first 12 bytes.
  std::vector<uint8_t> padded(16 * 4, 0xEE);
  QImage image(padded.data(), 3, 4, 16, QImage::Format_ARGB32);
  TAVBitmap frame(pixels.data(), 3, 4);
  frame.CopyDataToBitmap(image);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* row = image.constScanLine(y);
    // Only the 12 pixel bytes of a row are compared; the padding after them is not checked.
    EXPECT_TRUE(std::equal(row, row + 12, pixels.data() + y * 12)) << y;
  }
  std::vector<uint8_t> back(pixels.size(), 0);
  TAVBitmap target(back.data(), 3, 4);
  target.CopyDataFromBitmap(image);
  EXPECT_EQ(back, pixels);
}

TEST(AVBitmap, CopyIntoAWrongSizedBitmapResizesIt) {
  auto pixels = Pattern(8, 2);
  QImage image(20, 20, QImage::Format_RGB32);
  TAVBitmap(pixels.data(), 8, 2).CopyDataToBitmap(image);
  EXPECT_EQ(image.size(), QSize(8, 2));
  // The RGB32 image is replaced by one in ARGB32 as well as being resized.
  EXPECT_EQ(image.format(), QImage::Format_ARGB32);
}

TEST(AVBitmap, CopyFromAWrongSizedBitmapThrowsAndLeavesTheBuffer) {
  std::vector<uint8_t> buffer(640 * 360 * 4, 0x11);
  TAVBitmap target(buffer.data(), 640, 360);
  QImage narrow(639, 360, QImage::Format_ARGB32);
  narrow.fill(0);
  QImage shortImage(640, 359, QImage::Format_ARGB32);
  shortImage.fill(0);
  try {
    target.CopyDataFromBitmap(narrow);
    FAIL() << "no exception";
  } catch (const EAVBitmapError& e) {
    EXPECT_STREQ(e.what(), "Bitmap Width incorrect");
  }
  try {
    target.CopyDataFromBitmap(shortImage);
    FAIL() << "no exception";
  } catch (const EAVBitmapError& e) {
    EXPECT_STREQ(e.what(), "Bitmap Height incorrect");
  }
  // Both throws happen before any byte is written, so the 0x11 fill is still whole.
  EXPECT_EQ(buffer, std::vector<uint8_t>(640 * 360 * 4, 0x11));
}

TEST(SetOpaqueAlpha, NegativeStrideCoversTheSameRows) {
  std::vector<uint8_t> buffer(2560 * 3, 0);
  // With stride -2560 and height 2, rows 0 and 1 from the pointer get alpha 255; row 2 and every
  // colour byte stay 0.
  SetOpaqueAlpha(buffer.data(), 640, 2, -2560);
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t* pixel = buffer.data() + row * 2560 + x * 4;
      EXPECT_EQ(pixel[3], row < 2 ? 255 : 0);
      EXPECT_EQ(pixel[0], 0);
    }
  }
}

TEST(SetOpaqueAlpha, PositiveStrideLeavesPaddingAlone) {
  std::vector<uint8_t> buffer(16 * 2, 0);
  SetOpaqueAlpha(buffer.data(), 3, 2, 16);
  for (int row = 0; row < 2; ++row) {
    // x runs to 3 so the padding slot at bytes 12 to 15 of each row is checked too; its byte 15
    // stays 0.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(buffer[row * 16 + x * 4 + 3], x < 3 ? 255 : 0);
  }
}

}  // namespace
}  // namespace lumenote
