// The look-up item record and the level-2 key's life: building a key from
// prompt answers and every way that fails, saving and reading the record,
// and rebuilding the key's object after a restore.
#include <gtest/gtest.h>

#include <string>

#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_factory.h"
#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;
using ZrSerialization::ReadBlockStream;
using ZrSerialization::WriteBlockStream;

// Runs the callback on a fresh write stream, then turns that stream into one that can be read from
// its start. The conversion takes ownership of the write stream, so the callback must not keep the
// reference it is given.
template <class Write>
std::unique_ptr<ReadBlockStream> Written(Write write) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  write(*stream);
  return ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
}

class LookupRecord : public ::testing::Test {
 protected:
  CubeHost::Host host_;
};

TEST_F(LookupRecord, KeyFromPromptAnswersFailsCleanly) {
  struct Case {
    const char* name;
    const char* interfaceName;  // the host call that fails (null: none)
    int32_t operation;
    // Picks between two ways to disturb the same host call: true arms AnswerNothing, false arms
    // Fail. Creation is tried both ways, and the results differ: E_OUTOFMEMORY when it gives
    // nothing, E_FAIL when it fails.
    bool answerNothing;
    CubeHost::PromptAnswerList answers;
    HRESULT result;
  };
  const CubeHost::PromptAnswerList answers = {{u"Region", u"North"}};
  const Case cases[] = {
      {"NoAnswersGiveNoKey", nullptr, 0, false, {}, S_OK},
      {"SaveFails", "ICLYRPromptAnswers", 26, false, answers, E_FAIL},
      {"NoObjectSource", "ICLYRObjectInfo", 30, false, answers, E_FAIL},
      {"CreationFails", "ICLYRObjectSource", 16, false, answers, E_FAIL},
      {"CreationGivesNothing", "ICLYRObjectSource", 16, true, answers, E_OUTOFMEMORY},
      {"CloneLoadFails", "ICLYRPromptAnswers", 27, false, answers, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = MakeAnswers(host_, c.answers);
    // Each row starts from a filled key, so the IsEmpty check below proves that old content is
    // dropped, not just that nothing was added.
    CLYRReportCacheL2MapKey key = KeyFromAnswers(host_, answers);  // emptied by the call
    if (c.interfaceName != nullptr && c.answerNothing) host_.Calls().AnswerNothing(c.interfaceName, c.operation);
    // The failure is armed only after the object and the starting key exist, so that the call
    // under test meets it and the set-up does not.
    if (c.interfaceName != nullptr && !c.answerNothing) host_.Calls().Fail(c.interfaceName, c.operation);
    EXPECT_EQ(key.SetFromPromptAnswers(object.Get(), -3, nullptr, true), c.result);
    // The host is shared by all rows, so a failure left armed would leak into the next one.
    host_.Calls().ClearFailures();
    EXPECT_TRUE(key.IsEmpty());
  }

  CLYRReportCacheL2MapKey key;
  // A null object counts as no answers: the call succeeds and the key stays empty.
  EXPECT_EQ(key.SetFromPromptAnswers(nullptr, -3, nullptr, true), S_OK);
  EXPECT_TRUE(key.IsEmpty());
  // The key holds a clone, not the caller's object.
  auto object = MakeAnswers(host_, answers);
  ASSERT_EQ(key.SetFromPromptAnswers(object.Get(), -3, nullptr, true), S_OK);
  EXPECT_NE(key.GetObject(), object.Get());
  EXPECT_TRUE(key.GetBlob());
}

TEST_F(LookupRecord, AKeyReadBackKeepsItsAnswersThroughASecondSave) {
  const CLYRReportCacheL2MapKey made = KeyFromAnswers(host_, {{u"Region", u"North"}, {u"Year", u"2026"}});
  CLYRReportCacheL2MapKey read;
  read.Load(*Written([&](WriteBlockStream& s) { made.Save(s); }));
  // Reading restores only the bytes. The object stays null until LoadResolution builds it.
  ASSERT_FALSE(read.GetObject());
  CLYRReportCacheL2MapKey again;
  // This key has bytes but no object, so the second save has to work from the bytes alone.
  again.Load(*Written([&](WriteBlockStream& s) { read.Save(s); }));
  ASSERT_TRUE(again.GetBlob());
  EXPECT_EQ(again.GetBlob()->GetContent().size(), made.GetBlob()->GetContent().size());
  // Neither key being less than the other is what makes them the same map key, so both directions
  // are checked.
  EXPECT_FALSE(CLYRReportCacheL2MapKeyLess()(again, read));
  EXPECT_FALSE(CLYRReportCacheL2MapKeyLess()(read, again));

  // A key with bytes needs an object source. The refusal leaves the bytes in place, as the next
  // call succeeds with them.
  EXPECT_EQ(again.LoadResolution(nullptr), E_INVALIDARG);
  ASSERT_EQ(again.LoadResolution(host_.Objects()), S_OK);
  ASSERT_TRUE(again.GetObject());
  // A key with a rebuilt object must still order equal to the one it was saved from, or look-ups
  // after a restore would miss.
  EXPECT_FALSE(CLYRReportCacheL2MapKeyLess()(again, made));
  EXPECT_FALSE(CLYRReportCacheL2MapKeyLess()(made, again));

  host_.Calls().Fail("ICLYRPromptAnswers", 27);
  // A failed rebuild also drops the object that the earlier successful call had left in the key.
  EXPECT_EQ(again.LoadResolution(host_.Objects()), E_FAIL);
  EXPECT_FALSE(again.GetObject());
  host_.Calls().ClearFailures();

  CLYRReportCacheL2MapKey none;
  // An empty key has nothing to rebuild, which is success and not an error.
  EXPECT_EQ(none.LoadResolution(host_.Objects()), S_OK);
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(LookupRecord, BadCountsAndBlocksAreRefused) {
  // A negative buffer count, and buffers that are no block stream.
  CLYRReportCacheL2MapKey key = KeyFromAnswers(host_, {{u"R", u"N"}});
  EXPECT_THROW(key.Load(*Written([](WriteBlockStream& s) { s.WriteInt32(-1); })),
               ZrSerialization::ReadStreamException);
  EXPECT_THROW(key.Load(*Written([](WriteBlockStream& s) {
                 // The count is valid here, so the error has to come from the content of the one
                 // buffer.
                 s.WriteInt32(1);
                 s.WriteBinary("junk", 4);
               })),
               ZrSerialization::ReadStreamException);
  EXPECT_TRUE(key.GetObject()) << "a failed read leaves the key as it was";

  // Counts far beyond what the stream holds end in a read error.
  CubeLKUPL1Item level1;
  // The stream ends right after a count of 4294967295, so the load must stop at the first missing
  // entry.
  EXPECT_THROW(level1.Load(*Written([](WriteBlockStream& s) { s.WriteUInt32(0xFFFFFFFFu); })),
               ZrSerialization::ReadStreamException);
  // The largest positive count gets past a check for negative values and fails only when the first
  // buffer is read.
  EXPECT_THROW(key.Load(*Written([](WriteBlockStream& s) { s.WriteInt32(0x7FFFFFFF); })),
               ZrSerialization::ReadStreamException);

  // An item whose second entry is not a block 2: E_UNEXPECTED, the first stays.
  const GUID id = KeyInBucket(0, 9);
  CubeLKUPItem item;
  // The layout is the item's GUID, an entry count, then one block 2 per entry holding the key
  // followed by its level-1 item. The count promises two entries, but the second block carries the
  // number 3.
  EXPECT_EQ(item.Load(*Written([&](WriteBlockStream& s) {
              s.WriteGUID(id);
              s.WriteUInt32(2);
              s.BeginBlock(2);
              CLYRReportCacheL2MapKey().Save(s);
              CubeLKUPL1Item().Save(s);
              s.EndBlock();
              s.BeginBlock(3);
              s.EndBlock();
            })),
            E_UNEXPECTED);
  EXPECT_EQ(item.GetKey(), id);
  EXPECT_EQ(item.Entries().size(), 1u);
}

TEST_F(LookupRecord, AnItemWithoutEntriesIsItsKeyAndAZeroCount) {
  const GUID id = KeyInBucket(3, 3);
  auto stream = Written([&](WriteBlockStream& s) { CubeLKUPItem(id).Save(s); });
  // Reads must follow the order of writing: the GUID first, then the count.
  EXPECT_EQ(stream->ReadGUID(), id);
  EXPECT_EQ(stream->ReadUInt32(), 0u);
  EXPECT_FALSE(stream->HasMoreData());
}

TEST_F(LookupRecord, ResolvingKeysErasesWhatFailsAndReordersTheRest) {
  CubeLKUPItem item(KeyInBucket(0, 1));
  for (const char16_t* region : {u"North", u"South", u"East and West"}) {
    CLYRReportCacheL2MapKey read;
    const CLYRReportCacheL2MapKey made = KeyFromAnswers(host_, {{u"Region", region}});
    // Loading from bytes gives keys without objects, the state that ResolveKeys has to deal with.
    read.Load(*Written([&](WriteBlockStream& s) { made.Save(s); }));
    item.Entries().emplace(read, MakeCounted<CubeLKUPL1Item>());
  }
  // The empty key makes a fourth entry. It has no object to rebuild, so it must survive and takes
  // no part in the count of rebuilds.
  item.Entries().emplace(CLYRReportCacheL2MapKey(), MakeCounted<CubeLKUPL1Item>());

  host_.Calls().Fail("ICLYRPromptAnswers", 27, E_FAIL, 1, 1);  // the second rebuild fails
  // The return value is the number of entries erased: four entries less the one failure leaves
  // three.
  EXPECT_EQ(item.ResolveKeys(host_.Objects()), 1u);
  host_.Calls().ClearFailures();
  ASSERT_EQ(item.Entries().size(), 3u);
  auto entry = item.Entries().begin();
  EXPECT_TRUE(entry->first.IsEmpty());
  const CLYRReportCacheL2MapKeyLess less;
  // The iterator entry trails next by one, so each neighbouring pair is compared. A strict less
  // shows that the map is ordered by the rebuilt keys and holds no two equal ones.
  for (auto next = std::next(entry); next != item.Entries().end(); entry = next++) {
    ASSERT_TRUE(next->first.GetObject());
    EXPECT_TRUE(less(entry->first, next->first));
  }
}

}  // namespace
