/*
 * Checks the helpers that own references, memory or a pending call, and the ordering of GUIDs. The
 * ownership tests use objects that count themselves in an `alive` variable, so a missing, early or
 * double deletion shows as a wrong number. The guard tests count calls in the same way and read
 * the log records left by calls that throw. The GUID tests compare GuidLess with the GUID's own
 * operator, because both orders are used for sorted containers.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <utility>

#include "CubeServer/include/deferred_call_guard.h"
#include "CubeServer/include/guid_functions.h"
#include "CubeServer/include/owning_ptr_vector.h"
#include "CubeServer/include/reference_counted.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/include/strong_ptr.h"
#include "CubeServer/include/synch_smart_ptr.h"
#include "platform/log/log_sink.h"

namespace {

// Counts its live instances so that a test sees every deletion.
struct Node : ZrBase::ReferenceCounted {
  explicit Node(int& alive) : alive_(alive) { ++alive_; }
  ~Node() override { --alive_; }
  // Release returns the count after its own decrement, so the pair reads the count without
  // changing it. Some holder must exist already: at zero the Release would delete the node.
  LONG Count() const {
    AddRef();
    return Release();
  }
  ZrBase::SmartPtrI<Node> child;
  int& alive_;
};

TEST(SmartPtrITest, SelfAssignmentAttachAndReplacementKeepCountsRight) {
  int alive = 0;
  {
    // A new Node starts without references and this constructor adds the first. Attach, used
    // below, adds none, which is why the creator must call AddRef itself there.
    ZrBase::SmartPtrI<Node> p(new Node(alive));
    EXPECT_EQ(p->Count(), 1);
    p = p.Get();  // same pointer: nothing changes
    EXPECT_EQ(p->Count(), 1);

    Node* created = new Node(alive);
    created->AddRef();  // the creator's reference, handed over by Attach
    ZrBase::SmartPtrI<Node> q;
    q.Attach(created);
    EXPECT_EQ(q->Count(), 1);
    // Releases the second node, so `alive` drops from 2 to 1, and the first node now has p and q
    // as holders.
    q = p;  // created goes, p's object gains a holder
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(p->Count(), 2);
  }
  EXPECT_EQ(alive, 0);
}

TEST(SmartPtrITest, MovingToAChildThatOnlyTheParentHoldsIsSafe) {
  int alive = 0;
  ZrBase::SmartPtrI<Node> p(new Node(alive));
  p->child = ZrBase::SmartPtrI<Node>(new Node(alive));
  p->child->child = ZrBase::SmartPtrI<Node>(new Node(alive));
  // The source pointer lives inside the object that the assignment releases. If the old object
  // were released first, the child would die with it before it gained a reference. Of three nodes
  // two remain.
  p = p->child;  // the parent goes; the child must be referenced first
  ASSERT_TRUE(p);
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(p->Count(), 1);
  // The same hazard through a raw pointer, which holds no reference while the assignment runs.
  p = p->child.Get();
  EXPECT_EQ(alive, 1);
  p.Reset();
  EXPECT_EQ(alive, 0);
}

TEST(SynchSmartPtrTest, OnlyTheLastOfThreeSharesDeletes) {
  int alive = 0;
  struct Plain {
    explicit Plain(int& a) : alive(a) { ++alive; }
    ~Plain() { --alive; }
    int& alive;
  };
  // The first two shares sit on the heap so that the test can end them one by one, in an order of
  // its choice.
  auto first = std::make_unique<ZrSynch::SmartPtr<Plain>>(new Plain(alive));
  auto second = std::make_unique<ZrSynch::SmartPtr<Plain>>(*first);
  ZrSynch::SmartPtr<Plain> third = *second;
  EXPECT_EQ(third.ShareCount(), 3);
  first.reset();
  second.reset();
  EXPECT_EQ(alive, 1);
  third.Reset();
  EXPECT_EQ(alive, 0);
}

TEST(StrongPtrTest, DeletesThroughTheGivenDeleter) {
  // Static because the member functions of a local class can't use the automatic variables of the
  // enclosing function.
  static int closed = 0;
  struct Stream {
    void Close() { ++closed; }
  };
  struct CloseStream {
    void operator()(Stream* s) const {
      s->Close();
      delete s;
    }
  };
  {
    ZrBase::StrongPtr<Stream, CloseStream> stream(new Stream);
    // Replacing the stream runs the deleter on the old one at once; the new one is closed at the
    // end of the scope.
    stream.Reset(new Stream);
    EXPECT_EQ(closed, 1);
  }
  EXPECT_EQ(closed, 2);
  // The elements start at zero although nothing has been written to them.
  auto array = ZrBase::StrongArrayPtr<int>::Make(3);
  EXPECT_EQ(array[2], 0);
}

TEST(OwningPtrVectorTest, CellsHoldOneReferenceEach) {
  int alive = 0;
  ZrBase::SmartPtrI<Node> value(new Node(alive));
  {
    OwningPtrVector<Node> cells;
    cells.Add(value.Get());
    cells.Add(static_cast<Node*>(nullptr));
    // Grows from 2 to 4 cells and fills only the new ones: cells 0, 2 and 3 hold the node, while
    // cell 1 keeps its null.
    cells.SetSize(4, value);
    EXPECT_EQ(value->Count(), 4);  // ours + three cells
    EXPECT_EQ(cells[1], nullptr);
    // Cutting back to one cell releases cells 2 and 3, so the count falls from 4 to 2.
    cells.SetSize(1, nullptr);
    EXPECT_EQ(value->Count(), 2);
  }
  EXPECT_EQ(value->Count(), 1);
  // Elements that aren't reference counted, such as GUIDs, are kept as plain values.
  OwningPtrVector<GUID> ids;
  ids.SetSize(2, GUID{7, 0, 0, {}});
  EXPECT_EQ(ids[1].Data1, 7u);
}

TEST(ScopeGuardTest, DismissedCallsNothingAndUnwindingCalls) {
  int calls = 0;
  {
    ScopeGuard guard([&] { ++calls; });
    guard.Dismiss();
  }
  EXPECT_EQ(calls, 0);
  try {
    // Runs its call during unwinding, before the handler is entered.
    auto guard = MakeScopeGuard([&] { ++calls; });
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(calls, 1);

  struct Counter {
    void Add(int n) { total += n; }
    int total = 0;
  } counter;
  { auto guard = MakeObjGuard(&counter, &Counter::Add, 5); }
  EXPECT_EQ(counter.total, 5);
}

// An exception that leaves a destructor during unwinding ends the process through std::terminate.
// Both guards must therefore swallow what their call throws and leave a log record instead.
TEST(ScopeGuardTest, AGuardWhoseCallThrowsWhileUnwindingLetsTheProcessLive) {
  ZrLog::RecordCapture capture;
  int seen = 0;
  try {
    ScopeGuard guard([] { throw std::logic_error("undo failed"); });
    // Declared second and so destroyed first: its record comes before that of the scope guard. Its
    // call gets 10 and -1 and stores 9 before it throws.
    DeferredCallGuard<int> deferred(
        &seen, [](int* target, int32_t first, int32_t second) {
          *target = first + second;
          throw std::logic_error("give-back failed");
        },
        10, -1);
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "step failed");
  }
  EXPECT_EQ(seen, 9);
  const auto records = capture.GetRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, "Cube Server");
  EXPECT_NE(records[0].text.find("give-back failed"), std::string::npos);
  EXPECT_NE(records[1].text.find("undo failed"), std::string::npos);
}

TEST(GuidFunctionsTest, OrderIsByUnsignedWordsFirstToLast) {
  const GUID low{0x00000001, 0, 0, {}};
  // As a signed number this first word would be -1 and sort below 1; compared unsigned it is the
  // largest.
  const GUID high{0xFFFFFFFF, 0, 0, {}};
  EXPECT_TRUE(GuidLess(low, high));
  EXPECT_FALSE(GuidLess(high, low));
  GUID late = low;
  late.Data4[7] = 1;  // the last word decides only when the others are equal
  EXPECT_TRUE(GuidLess(low, late));
  EXPECT_TRUE(GuidLess(late, high));  // the first word decided
  EXPECT_EQ(IsNullGuid(GUID{}), 1);
  EXPECT_EQ(GuidEquals(low, late), 0);
}

// GuidLess and the GUID's own order are one order: sets of GUID pairs (the
// connection pairs of a user record) sort as the GUID maps do.
TEST(GuidFunctionsTest, GuidLessIsTheGuidsOwnOrder) {
  // The first two differ by swapped 16-bit fields, the next two by the place of a single byte.
  // Comparing whole 32-bit words on a little-endian machine would order both pairs differently
  // from comparing field by field.
  const GUID guids[] = {GUID{1, 0x0002, 0x0001, {}}, GUID{1, 0x0001, 0x0002, {}}, GUID{1, 0, 0, {1}},
                        GUID{1, 0, 0, {0, 0, 0, 1}}, GUID{2, 0, 0, {}}, GUID{}};
  for (const GUID& a : guids) {
    for (const GUID& b : guids) EXPECT_EQ(GuidLess(a, b), a < b);
  }
  // Both pairs have the same second id, so the first alone decides. The pair set sorts by the
  // GUID's operator, the other set by GuidLessC.
  const std::set<std::pair<GUID, GUID>> pairs{{guids[0], guids[2]}, {guids[1], guids[2]}};
  const std::set<GUID, GuidLessC> firsts{guids[0], guids[1]};
  EXPECT_EQ(pairs.begin()->first, *firsts.begin());
}

}  // namespace
