/*
 * Drives one memory stream through reads, seeks, writes and resizing. The steps share the stream's
 * position and size, so each expected number follows from the calls before it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com_ptr.h"
#include "platform/com/stream.h"

namespace {

TEST(MemoryStreamTest, ReadWriteSeekAndSize) {
  ZrCOM::ComPtr<IStream> stream;
  ASSERT_EQ(ZrCOM::CreateMemoryStream(stream.Receive(), {1, 2, 3, 4}), S_OK);
  uint32_t word = 0;
  ULONG read = 0;
  ASSERT_EQ(stream->Read(&word, sizeof(word), &read), S_OK);
  EXPECT_EQ(read, 4u);
  // The bytes 1, 2, 3, 4 form this value only in little-endian order.
  EXPECT_EQ(word, 0x04030201u);
  ASSERT_EQ(stream->Read(&word, sizeof(word), &read), S_OK);  // at the end: S_OK, nothing read
  EXPECT_EQ(read, 0u);

  // Writing past the end fills the gap with zeros.
  ULARGE_INTEGER position{};
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{2}, STREAM_SEEK_END, &position), S_OK);
  // Two past the end of four bytes is position 6, and the single byte written there makes the size
  // 7.
  EXPECT_EQ(position.QuadPart, 6u);
  const uint8_t tail = 9;
  ASSERT_EQ(stream->Write(&tail, 1, nullptr), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 7u);
  uint8_t all[8] = {};
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(all, sizeof(all), &read), S_OK);
  // Eight bytes are requested but only seven exist, so the last byte of the buffer keeps its zero.
  EXPECT_EQ(read, 7u);
  const uint8_t expected[8] = {1, 2, 3, 4, 0, 0, 9, 0};
  EXPECT_EQ(0, std::memcmp(all, expected, sizeof(all)));

  // The size is 7, so -8 from the end would land at -1. The next seek starts from position 7 and
  // would overflow.
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{-8}, STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{INT64_MAX}, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, 7, nullptr), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{2}), S_OK);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 2u);

  ZrCOM::ComPtr<ISequentialStream> sequential;
  EXPECT_EQ(stream.As(&sequential), S_OK);
}

}  // namespace
