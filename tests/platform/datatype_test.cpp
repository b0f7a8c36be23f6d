#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/message.h"
#include "platform/datatype/binary.h"
#include "platform/datatype/date_time.h"
#include "platform/datatype/large_pages.h"
#include "platform/datatype/medium_buffers.h"
#include "platform/datatype/string_collection.h"
#include "platform/runtime/manual_runtime.h"

namespace {

using ZrDataType::DateTime;
using ZrDataType::TimeSpan;
using Parts = DateTime::Parts;

TEST(DateTime, NoDateIsZeroAndSurvivesZoneConversions) {
  const DateTime noDate(0.0);
  EXPECT_TRUE(DateTime().IsNoDate());
  EXPECT_EQ(DateTime(), noDate);
  EXPECT_TRUE(noDate.UTCToLocal().IsNoDate());
  EXPECT_TRUE(noDate.LocalToUTC().IsNoDate());
  // One millisecond is 1/86400000 of a day, so this is two milliseconds past day zero: tiny, yet a
  // real date, because only zero itself means no date.
  EXPECT_FALSE(DateTime(1.0 / 86400000.0 * 2).IsNoDate());
}

TEST(DateTime, CalendarPartsAndOleValuesAgree) {
  struct Case {
    Parts parts;
    double ole;
  };
  // Below zero the whole part and the fraction are read separately: -1.25 is day -1, 29 December,
  // plus a quarter day, 06:00, and not 30 hours before day 0.
  const std::vector<Case> cases = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before day 0 the fraction still counts forward
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2000, 2, 29, 12, 0, 0, 0}, 36585.5},
      {{100, 1, 1, 0, 0, 0, 0}, -657434.0},
      {{2024, 1, 1, 18, 0, 0, 0}, 45292.75},
  };
  for (const Case& c : cases) {
    DateTime built;
    ASSERT_TRUE(DateTime::FromParts(c.parts, built)) << c.ole;
    EXPECT_DOUBLE_EQ(built.GetOLEDate(), c.ole);
    Parts back;
    ASSERT_TRUE(DateTime(c.ole).GetParts(back));
    EXPECT_EQ(back, c.parts) << c.ole;
  }
  // The time 23:59:59.999 has no exact binary fraction, so the way back must recover the 999 from
  // a value slightly off.
  Parts last{9999, 12, 31, 23, 59, 59, 999}, back;
  DateTime end;
  ASSERT_TRUE(DateTime::FromParts(last, end));
  ASSERT_TRUE(end.GetParts(back));
  EXPECT_EQ(back, last);
}

TEST(DateTime, RefusesWhatIsNoDateAndTime) {
  // Each entry breaks one limit: 1900 is no leap year, and year 99 is just below the accepted year
  // 100.
  const std::vector<Parts> bad = {
      {1900, 2, 29, 0, 0, 0, 0}, {2023, 13, 1, 0, 0, 0, 0}, {99, 12, 31, 0, 0, 0, 0},
      {2023, 4, 31, 0, 0, 0, 0}, {2023, 1, 1, 24, 0, 0, 0}, {2023, 1, 1, 0, 0, 60, 0},
      {2023, 1, 1, 0, 0, 0, 1000},
  };
  // A recognisable start value, so that a refused conversion writing to its output would show.
  DateTime untouched(123.5);
  for (const Parts& p : bad) EXPECT_FALSE(DateTime::FromParts(p, untouched)) << p.year << "-" << p.month;
  EXPECT_EQ(untouched.GetOLEDate(), 123.5);

  Parts parts;
  EXPECT_FALSE(DateTime(std::numeric_limits<double>::quiet_NaN()).GetParts(parts));
  // Day 3000000 lies past 31 December 9999, which is day 2958465.
  EXPECT_FALSE(DateTime(3e6).GetParts(parts));
  EXPECT_FALSE(DateTime(-1e300).IsValid());
}

TEST(DateTime, UnixTimeAndClockRoundTrip) {
  // Seconds and milliseconds are given apart: 1700000000 * 1000 + 250 gives the value expected
  // below.
  const DateTime t(int64_t{1700000000}, 250);
  EXPECT_EQ(t.ToUnixMilliseconds(), int64_t{1700000000250});
  EXPECT_EQ(DateTime::FromUnixMilliseconds(t.ToUnixMilliseconds()), t);
  EXPECT_EQ(DateTime(int64_t{0}, 0).GetOLEDate(), 25569.0);

  ZrRuntime::ManualRuntime runtime(1, 45292.0);
  ZrRuntime::ScopedRuntime installed(runtime);
  EXPECT_EQ(DateTime::NowUTC(), DateTime(45292.0));
  runtime.AdvanceTime(300000);
  EXPECT_EQ(DateTime::NowUTC() - DateTime(45292.0), TimeSpan::FromMinutes(5));
  // Exactly five minutes is not more than five minutes.
  EXPECT_FALSE(DateTime::NowUTC() - DateTime(45292.0) > TimeSpan(300000));
}

TEST(DateTime, LocalTimeFollowsTheZoneAndComesBack) {
  // The text is copied because setenv may invalidate what getenv returned; afterwards the pointer
  // is only tested for null.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  // A POSIX rule needs no zone files. Its offset counts westward, so CET-1 means UTC+1, with
  // summer time from the last Sunday of March to the last Sunday of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const std::vector<std::pair<Parts, int>> cases = {
      {{2024, 1, 15, 12, 0, 0, 0}, 13},  // winter: UTC+1
      {{2024, 7, 1, 12, 0, 0, 0}, 14},   // summer: UTC+2
  };
  for (const auto& [utcParts, localHour] : cases) {
    DateTime utc;
    ASSERT_TRUE(DateTime::FromParts(utcParts, utc));
    Parts local;
    ASSERT_TRUE(utc.UTCToLocal().GetParts(local));
    EXPECT_EQ(local.hour, localHour);
    EXPECT_EQ(utc.UTCToLocal().LocalToUTC(), utc);
  }
  // An unset TZ differs from an empty one, so it has to be unset again, not set to "".
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Binary, ReadsFillTheCapacityThenShorten) {
  auto buffer = ZrDataType::CreateBinary(16);
  EXPECT_EQ(buffer->GetSize(), 16u);
  buffer->Clear();
  buffer->UseWholeCapacity();
  EXPECT_EQ(buffer->GetSize(), 16u);
  // Shorten takes bytes off the end: 16 - 10 leaves 6.
  buffer->Shorten(10);
  EXPECT_EQ(buffer->GetSize(), 6u);
  // Cutting more than is left stops at zero; an unsigned size would otherwise wrap around.
  buffer->Shorten(100);
  EXPECT_EQ(buffer->GetSize(), 0u);
  // 21 bytes exceed the 16 first asked for, so the buffer has to hold more than its initial
  // request.
  buffer->Append("abcdefghijklmnopqrstu", 21);
  EXPECT_EQ(buffer->GetSize(), 21u);
  EXPECT_GE(buffer->GetCapacity(), 21u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), 3), "abc");
}

// Random appends, growths, cuts, copies and moves, small and past the size
// where a buffer gets large pages of its own, against a plain vector.
TEST(Binary, BehavesAsAByteVectorAcrossSmallAndLargeStorage) {
  std::mt19937_64 random(11);
  ZrDataType::Binary buffer;
  std::vector<uint8_t> model;
  std::vector<uint8_t> piece(3u << 20);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int step = 0; step < 400; ++step) {
    const size_t length = random() % 4 == 0 ? random() % piece.size() : random() % 5000;
    switch (random() % 6) {
      case 0:
      case 1:
        buffer.Append(piece.data(), length);
        model.insert(model.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(length));
        break;
      case 2:  // growing shows zero bytes, shrinking keeps the front
        buffer.SetSize(model.size() / 2 + length);
        model.resize(model.size() / 2 + length, 0);
        break;
      case 3:
        buffer.Shorten(length);
        model.resize(model.size() - std::min(length, model.size()));
        break;
      case 4:
        buffer.Reserve(buffer.GetCapacity() + length);
        break;
      default: {
        ZrDataType::Binary copy(buffer);
        buffer = ZrDataType::Binary();
        buffer = std::move(copy);
        break;
      }
    }
    if (model.size() > (8u << 20)) {
      buffer.Clear();
      model.clear();
    }
    ASSERT_EQ(buffer.GetSize(), model.size()) << step;
    ASSERT_GE(buffer.GetCapacity(), buffer.GetSize());
    ASSERT_TRUE(model.empty() || std::memcmp(buffer.GetData(), model.data(), model.size()) == 0) << step;
  }
  const ZrDataType::Binary zeros(5u << 20);
  EXPECT_EQ(std::count(zeros.GetData(), zeros.GetData() + zeros.GetSize(), 0), static_cast<std::ptrdiff_t>(5u << 20));
  EXPECT_EQ(ZrDataType::Binary::Uninitialized(2u << 20).GetSize(), 2u << 20);
}

// Buffers made (zero-filled or not, of the sizes `pick` gives) and freed at
// random, against a model of what each live buffer holds: no two share
// storage, a zero-filled one is zero even when its storage held bytes before,
// and `withinCap` holds after every step.
void ChurnBuffers(uint64_t seed, int steps, const std::function<size_t(std::mt19937_64&, bool zeroFilled)>& pick,
                  const std::function<bool()>& withinCap) {
  std::mt19937_64 random(seed);
  struct Live {
    ZrDataType::Binary buffer;
    uint8_t fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < steps; ++step) {
    const auto fill = static_cast<uint8_t>(step % 250 + 1);
    switch (random() % 5) {
      case 0: {  // zero-filled: the model holds zeros, then its own bytes
        Live made{ZrDataType::Binary(pick(random, true)), fill};
        const auto* bytes = made.buffer.GetData();
        ASSERT_EQ(std::count(bytes, bytes + made.buffer.GetSize(), 0),
                  static_cast<std::ptrdiff_t>(made.buffer.GetSize()))
            << step;
        live.push_back(std::move(made));
        break;
      }
      case 1:
      case 2:
        live.push_back({ZrDataType::Binary::Uninitialized(pick(random, false)), fill});
        break;
      default:
        if (!live.empty()) live.erase(live.begin() + static_cast<std::ptrdiff_t>(random() % live.size()));
        if (random() % 3 == 0) live.clear();
        continue;
    }
    std::memset(live.back().buffer.GetData(), live.back().fill, live.back().buffer.GetSize());
    ASSERT_TRUE(withinCap()) << step;
    for (const Live& each : live) {
      const auto* bytes = each.buffer.GetData();
      ASSERT_EQ(std::count(bytes, bytes + each.buffer.GetSize(), each.fill),
                static_cast<std::ptrdiff_t>(each.buffer.GetSize()))
          << step;
    }
  }
}

// Buffers of one large page come and go through the cache of freed pages,
// which never keeps more than its cap.
TEST(Binary, FreedLargePagesAreReusedWithoutSharingAndWithinTheCap) {
  namespace pages = ZrDataType::large_pages;
  pages::ReleaseCached();
  ChurnBuffers(
      5, 300,
      [](std::mt19937_64& random, bool zeroFilled) {
        if (zeroFilled) return pages::kPageSize - random() % 1000;
        return random() % 4 == 0 ? 3 * pages::kPageSize : pages::kPageSize;
      },
      [] { return pages::CachedPageCount() <= pages::kCachedPages; });
  // More pages freed at once than the cache keeps: it fills to its cap.
  std::vector<ZrDataType::Binary> many;
  for (size_t i = 0; i < pages::kCachedPages + 4; ++i)
    many.push_back(ZrDataType::Binary::Uninitialized(pages::kPageSize));
  EXPECT_EQ(pages::CachedPageCount(), 0u);
  many.clear();
  EXPECT_EQ(pages::CachedPageCount(), pages::kCachedPages);
  pages::ReleaseCached();
  EXPECT_EQ(pages::CachedPageCount(), 0u);
}

// Medium heap buffers come and go through the cache of freed ones, which
// never keeps more than its cap; a freed buffer serves the next one of
// exactly its capacity.
TEST(Binary, FreedMediumBuffersAreReusedWithoutSharingAndWithinTheCap) {
  namespace medium = ZrDataType::medium_buffers;
  medium::ReleaseCached();
  constexpr size_t kSizes[] = {medium::kSmallest, medium::kSmallest + 1, 100 << 10, 1 << 20, 3 << 19};
  ChurnBuffers(
      9, 400, [&](std::mt19937_64& random, bool) { return kSizes[random() % std::size(kSizes)]; },
      [] { return medium::CachedBytes() <= medium::kCachedBytes; });
  medium::ReleaseCached();
  // A freed buffer serves the next of its capacity, not one of another; one
  // below the smallest kept size is not kept.
  const uint8_t* storage = nullptr;
  {
    auto first = ZrDataType::Binary::Uninitialized(100 << 10);
    storage = first.GetData();
  }
  EXPECT_EQ(medium::CachedBytes(), size_t{100} << 10);
  EXPECT_NE(ZrDataType::Binary::Uninitialized(101 << 10).GetData(), storage);
  EXPECT_EQ(ZrDataType::Binary::Uninitialized(100 << 10).GetData(), storage);
  medium::ReleaseCached();
  { auto small = ZrDataType::Binary::Uninitialized(medium::kSmallest - 1); }
  EXPECT_EQ(medium::CachedBytes(), 0u);
  // More freed at once than the cache keeps: it fills to its cap.
  std::vector<ZrDataType::Binary> many;
  for (int i = 0; i < 8; ++i) many.push_back(ZrDataType::Binary::Uninitialized(1 << 20));
  many.clear();
  EXPECT_EQ(medium::CachedBytes(), medium::kCachedBytes);
  medium::ReleaseCached();
  EXPECT_EQ(medium::CachedBytes(), 0u);
}

TEST(StringCollection, KeepsOrderAndRefusesBadIndexes) {
  auto names = ZrDataType::CreateStringCollection();
  names->Add(u"b.cube");
  names->Add(u"a.cube");
  ASSERT_EQ(names->GetCount(), 2u);
  EXPECT_EQ(names->Get(0), u"b.cube");
  EXPECT_THROW(names->Get(2), ZrBase::Message);
}

}  // namespace
