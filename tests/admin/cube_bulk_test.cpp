// Bulk cube operations: which cubes a command selects (none of the damaged
// or hostile forms may act on the whole project), what the result element
// reports, and that a request that cannot be read acts on no cube.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/include/status_codes.h"
#include "platform/log/log_router.h"
#include "platform/resource/resource_bundle.h"
#include "tests/support/cube_search_fixture.h"

namespace {

using namespace CubeSearchTest;

using CubeBulk = SearchFixture;

// Field 5 is the cube's name, and leaving out op asks for that exact name. The name goes into the
// attribute unescaped, so NameOf must yield no quotes or markup characters.
std::string NameIs(uint32_t n) { return "<ff field=\"5\" v=\"" + Utf8(NameOf(n)) + "\"/>"; }

// Each request is a bulk delete over cubes 1 to 4, none of which has an
// owner; only cube 1 may go, or none.
TEST_F(CubeBulk, NoDamagedOrHostileCommandDeletesTheWholeProject) {
  struct Row {
    const char* what;
    std::string request;
    // The numbers of the cubes still pooled after the request, in ascending order.
    std::vector<uint32_t> left;
  };
  const std::vector<uint32_t> all{1, 2, 3, 4};
  const std::vector<uint32_t> allButOne{2, 3, 4};
  // Comments, text and a filter without a value are skipped, and the name filter after them still
  // narrows to cube 1. A filter set that is present but yields no usable filter selects nothing;
  // it must not fall back to the meaning of a command with no filter set, which is every cube.
  const std::vector<Row> rows = {
      {"a comment before the filters", "<cbm ac=\"1\"><!-- the cube --><ffs>" + NameIs(1) + "</ffs></cbm>", allButOne},
      {"text before the filters", "<cbm ac=\"1\">the cube<ffs>" + NameIs(1) + "</ffs></cbm>", allButOne},
      {"an empty filter set", "<cbm ac=\"1\"><ffs/></cbm>", all},
      {"a filter set of other elements", "<cbm ac=\"1\"><ffs><f field=\"5\" v=\"cube 1\"/></ffs></cbm>", all},
      {"an empty set of connections", "<cbm ac=\"1\"><ffs><ff field=\"20\" v=\"\"/></ffs></cbm>", all},
      {"another element first", "<cbm ac=\"1\"><note/><ffs>" + NameIs(1) + "</ffs></cbm>", all},
      {"an unreadable project", "<cbm ac=\"1\" pgd=\"not a guid\"/>", all},
      {"another project", "<cbm ac=\"1\" pgd=\"" + Id(9) + "\"/>", all},
      {"another project in the filters",
       "<cbm ac=\"1\"><ffs><ff field=\"3\" v=\"" + Id(9) + "\"/>" + NameIs(1) + "</ffs></cbm>", all},
      {"a missing value before a narrowing filter", "<cbm ac=\"1\"><ffs><ff field=\"6\"/>" + NameIs(1) + "</ffs></cbm>",
       allButOne},
      {"an unreadable owner id", "<cbm ac=\"1\"><ffs><ff field=\"18\" v=\"junk\"/></ffs></cbm>", all},
      {"an unknown action", "<cbm ac=\"9\"/>", all},
      {"an unreadable action", "<cbm ac=\"delete\"/>", all},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Empties the pool first, since a row may have deleted cube 1 and each row needs all four
    // cubes back.
    manager->PoolOp(PoolOpCode::kDeleteAll, true);
    AddListed(1, 4);
    const BulkAnswer answer = Bulk("<bulk>" + row.request + "</bulk>");
    EXPECT_EQ(answer.result, S_OK);
    EXPECT_EQ(answer.Name(), "cuis");
    EXPECT_EQ(Pooled(1, 4), row.left);
    // The count must agree with the pool: 4 - 3 = 1 when cube 1 went, 4 - 4 = 0 when nothing was
    // selected. Even an unknown action is answered with S_OK and a count of 0.
    EXPECT_EQ(Attribute(answer.element.Get(), u"cn"), std::to_string(4 - row.left.size()));
  }
}

TEST_F(CubeBulk, ACommandWithoutFiltersActsOnEveryCube) {
  // The cubes start on disk without the active status, so finding it set at the end proves that
  // action 4 ran on each.
  AddListed(Cube(1).Status(kOnDisk));
  AddListed(Cube(2).Status(kOnDisk));
  AddListed(Cube(3).Status(kOnDisk));
  const BulkAnswer answer = Bulk("<bulk><cbm ac=\"4\"/></bulk>");
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.Name(), "cuis");
  EXPECT_EQ(Attribute(answer.element.Get(), u"cn"), "3");
  EXPECT_EQ(Attribute(answer.element.Get(), u"pgd"), GuidText(kProjectId));
  EXPECT_EQ(Attribute(answer.element.Get(), u"pn"), "Pool");
  for (uint32_t n = 1; n <= 3; ++n) {
    auto entry = ZrBase::AttachPtr(manager->poolTable_->Find(CubeIdOf(n)));
    EXPECT_TRUE(Has(*entry->GetInstance(), Status::kActive)) << n;
  }
}

TEST_F(CubeBulk, SelectedCubesAreDoneOneByOneAndFailuresReported) {
  AddListed(1, 4);
  const GUID refused = CubeIdOf(2);
  // The answer's emsg is looked up by status code, so the text is registered here to make it
  // predictable.
  ZrLogRouter::GetResourceBundle().RegisterText(static_cast<uint32_t>(E_OUTOFMEMORY), u"No memory for the cube.");
  // Action 2 reaches this hook once per selected cube, and only cube 2 is refused.
  manager->pageIn = [&](CLYRCubeInst& cube, bool, bool) {
    GUID id{};
    cube.GetID(&id);
    return id == refused ? E_OUTOFMEMORY : S_OK;
  };
  // Sizes of at least 100 KB and names up to "cube 3".
  const std::string three = "<ffs><ff field=\"8\" op=\"1\" v=\"100\"/><ff field=\"5\" op=\"3\" v=\"cube 3\"/></ffs>";
  // The two filters select cubes 1 to 3 and leave out cube 4 by its name.
  const BulkAnswer failed = Bulk("<bulk><cbm ac=\"2\">" + three + "</cbm></bulk>");
  EXPECT_EQ(failed.result, S_OK);
  // One failure changes the whole answer from cuis to fcbs, which lists just the failed cubes and
  // carries no cn.
  ASSERT_EQ(failed.Name(), "fcbs");
  EXPECT_EQ(Attribute(failed.element.Get(), u"cn"), "");
  const auto failures = Children(failed.element.Get());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(Attribute(failures[0].Get(), u"id"), Id(2));
  // The code is written as a signed decimal: 0x8007000E becomes -2147024882.
  EXPECT_EQ(Attribute(failures[0].Get(), u"errc"), std::to_string(static_cast<int32_t>(E_OUTOFMEMORY)));
  EXPECT_EQ(Attribute(failures[0].Get(), u"emsg"), "No memory for the cube.");
  // Three calls include the refused one, so the failure of cube 2 did not keep the others from
  // being tried.
  EXPECT_EQ(manager->PagedIn().size(), 3u);

  manager->pageIn = nullptr;
  // Two filters on the same field are alternatives: cubes 1 and 3 both go. If both had to hold, no
  // cube could match.
  const BulkAnswer deleted = Bulk("<bulk><cbm ac=\"1\"><ffs>" + NameIs(1) + NameIs(3) + "</ffs></cbm></bulk>");
  EXPECT_EQ(deleted.Name(), "cuis");
  EXPECT_EQ(Attribute(deleted.element.Get(), u"cn"), "2");
  EXPECT_EQ(Pooled(1, 4), (std::vector<uint32_t>{2, 4}));
}

// The second command cannot be read: the first, readable one is not run
// either.
TEST_F(CubeBulk, ARequestThatCannotBeReadActsOnNoCube) {
  AddListed(1, 3);
  // Operator 6 is not accepted for the name field. Had commands run as they were read, cube 1
  // would be gone before the second was refused.
  const BulkAnswer answer = Bulk("<bulk><cbm ac=\"1\"><ffs>" + NameIs(1) +
                                 "</ffs></cbm><cbm ac=\"1\"><ffs><ff field=\"5\" op=\"6\" v=\"x\"/></ffs></cbm></bulk>");
  EXPECT_EQ(answer.result, E_INVALIDARG);
  EXPECT_FALSE(answer.element);
  EXPECT_EQ(Pooled(1, 3), (std::vector<uint32_t>{1, 2, 3}));

  manager->SetInitialised(false);
  // An unfiltered delete is the strictest probe, as it would empty the pool if the state were
  // checked too late.
  EXPECT_EQ(Bulk("<bulk><cbm ac=\"1\"/></bulk>").result, KPL_CUBEMANANGER_NOT_INITIALIZED);
  manager->SetInitialised(true);
  EXPECT_EQ(Pooled(1, 3), (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace

namespace {

// Slots 41 and 42 of the native admin interface run the search and the bulk
// operations.
TEST_F(CubeBulk, TheAdminSlotsRunTheSearchAndTheBulk) {
  AddListed(1, 2);
  ComPtr<ICLYRCubeAdmin> admin;
  ASSERT_EQ(ComPtr<IUnknown>(static_cast<ICLYRCubeAdmin*>(manager.Get())).As(&admin), S_OK);

  const Request search = Load("<search lfg=\"0\"/>");
  // Starts at -1 so that a count the call never wrote cannot pass for an answer.
  LONG count = -1;
  EXPECT_EQ(admin->SearchCubeInfos(search.document.Get(), search.root.Get(), 0, nullptr, nullptr, &count), S_OK);
  EXPECT_EQ(count, 2);

  const Request bulk = Load("<bulk><cbm ac=\"1\"><ffs>" + NameIs(2) + "</ffs></cbm></bulk>");
  ComPtr<IDispatch> result;
  EXPECT_EQ(admin->BulkCubeOp(bulk.document.Get(), bulk.root.Get(), 0, result.Receive()), S_OK);
  EXPECT_EQ(Attribute(result.Get(), u"cn"), "1");
  EXPECT_EQ(Pooled(1, 2), std::vector<uint32_t>{1});
  // The refused call must also leave result empty, not still holding the element of the successful
  // bulk before it.
  EXPECT_EQ(admin->BulkCubeOp(nullptr, bulk.root.Get(), 0, result.Receive()), E_INVALIDARG);
  EXPECT_FALSE(result);
}

}  // namespace
