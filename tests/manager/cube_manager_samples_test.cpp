// The process-wide sample-cube set is filled once from the public sample
// dashboards: the objects of every dashboard of the folder.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CubeServer/component/module_statics.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/sample_dashboards.h"
#include "CubeServer/manager/cube_manager.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace {

using CubeHost::HostObject;

// Fills the process-wide sample set from a small hand-made object source and checks which ids
// arrive. The source hands out one folder, the folder hands out items, and a dashboard item hands
// out the list of its object ids. An item can be told to fail, which ends the walk and leaves the
// ids found so far in the set. Because the set outlives the test, its contents depend on nothing
// else in the process having filled it first.
constexpr GUID Id(uint32_t n) { return GUID{n, 0, 0, {}}; }

class ObjectList final : public HostObject<ICLYRComponentObjectList> {
 public:
  explicit ObjectList(std::vector<GUID> ids) : ids_(std::move(ids)) {}
  HRESULT GetCount(LONG* count) override {
    *count = static_cast<LONG>(ids_.size());
    return S_OK;
  }
  HRESULT GetEntry(LONG index, LONG* type, GUID* id) override {
    // Indexes run from 1 to the count, so 0 is refused and index 1 reads ids_[0]. Folder::GetItem
    // follows the same rule.
    if (index < 1 || index > static_cast<LONG>(ids_.size())) return E_INVALIDARG;
    *type = 3;
    *id = ids_[static_cast<size_t>(index - 1)];
    return S_OK;
  }

 private:
  std::vector<GUID> ids_;
};

// A folder item: a dashboard (type 55) or another object.
class Item final : public HostObject<ICLYRDashboard, CubeHost::ObjectInfoPart> {
 public:
  Item(std::shared_ptr<CubeHost::HostCallSwitch> calls, LONG type, std::vector<GUID> ids, HRESULT listResult)
      : ids_(std::move(ids)), listResult_(listResult) {
    CubeHost::ObjectInfoFields fields;
    fields.objectType = type;
    InitObjectInfo(std::move(calls), {}, std::move(fields));
  }
  HRESULT GetComponentObjects(ICLYRComponentObjectList** list) override {
    // A scripted failure returns before the output is touched, so the caller gets no list to
    // release.
    if (FAILED(listResult_)) return listResult_;
    *list = new ObjectList(ids_);
    (*list)->AddRef();
    return S_OK;
  }

 private:
  std::vector<GUID> ids_;
  HRESULT listResult_;
};

class Folder final : public HostObject<ICLYRFolder> {
 public:
  HRESULT GetCount(LONG* count) override {
    *count = static_cast<LONG>(items.size());
    return S_OK;
  }
  HRESULT GetItem(LONG index, IUnknown** item) override {
    if (index < 1 || index > static_cast<LONG>(items.size())) return E_INVALIDARG;
    *item = items[static_cast<size_t>(index - 1)]->Unknown();
    (*item)->AddRef();
    return S_OK;
  }
  std::vector<ZrCOM::ComPtr<Item>> items;
};

class Source final : public HostObject<ICLYRObjectSource> {
 public:
  HRESULT GetSearchId(GUID*) override { return E_NOTIMPL; }
  HRESULT GetProjectObject(ICLYRProjectObject**) override { return E_NOTIMPL; }
  HRESULT LoadObject(REFGUID id, LONG type, LONG flags, IUnknown*, LONG, LONG, IUnknown** object) override {
    // Counted before the arguments are checked, so refused loads would show up in the total as
    // well.
    ++loads;
    // Only the exact folder id, type and flags are answered; a request that differs in one of them
    // gets the not-found status.
    if (id != kPublicSampleDashboardsFolderId || type != ObjectType::kFolder || flags != 1) return kObjectSourceNotFound;
    *object = folder->Unknown();
    (*object)->AddRef();
    return S_OK;
  }
  HRESULT CreateObject(LONG, LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetHost(ICLYRHost**) override { return E_NOTIMPL; }

  ZrCOM::ComPtr<Folder> folder{new Folder};
  int loads = 0;
};

TEST(CubeManagerSamplesTest, TheDashboardsObjectsFillTheSetOnceAndAFailureKeepsWhatWasFound) {
  auto calls = std::make_shared<CubeHost::HostCallSwitch>();
  ZrCOM::ComPtr<Source> source(new Source);
  auto& items = source->folder->items;
  items.emplace_back(new Item(calls, ObjectType::kDashboard, {Id(1), Id(2)}, S_OK));
  items.emplace_back(new Item(calls, ObjectType::kFolder, {Id(9)}, S_OK));  // not a dashboard
  items.emplace_back(new Item(calls, ObjectType::kDashboard, {Id(3)}, E_ACCESSDENIED));
  items.emplace_back(new Item(calls, ObjectType::kDashboard, {Id(4)}, S_OK));

  EXPECT_EQ(PopulateSampleCubeFilterSet(nullptr), E_POINTER);
  // The walk adds 1 and 2, passes over the folder item with 9, and stops at the third item's
  // E_ACCESSDENIED, so 3 is not added and 4 is never reached.
  EXPECT_EQ(PopulateSampleCubeFilterSet(source.Get()), E_ACCESSDENIED);
  SampleCubeFilterSet& samples = GetSampleCubeFilterSet();
  EXPECT_TRUE(samples.Contains(Id(1)) && samples.Contains(Id(2)));
  EXPECT_FALSE(samples.Contains(Id(9)) || samples.Contains(Id(3)) || samples.Contains(Id(4)));

  // Filled: no further walk.
  EXPECT_EQ(PopulateSampleCubeFilterSet(source.Get()), S_OK);
  // Still 1: neither the null call nor the repeated one loaded the folder. A set left partly
  // filled by a failure counts as filled.
  EXPECT_EQ(source->loads, 1);
}

}  // namespace
