// ZrCOMShared::CLYRCubeInfos: an ordered collection of cube infos (cube
// instances qualify) that the admin listings hand out, through the native
// ICLYRCubeInfos and the automation ILYRCubeInfos. It holds one reference per
// item and each object at most once; items stay alive while it holds them.
//
// Every operation runs under the collection's lock (category 506); saving and
// loading call the items' own Save and Load under it, which take the items'
// locks (505). A set of the held objects' identities keeps the "held once"
// test constant-time, so building a collection stays linear in its size.
#pragma once

#include <unordered_set>
#include <vector>

#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"

namespace ZrCOMShared {

class CLYRCubeInfos : public CComObjectRootEx, public ICLYRCubeInfos, public IDispatchImpl<ILYRCubeInfos> {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ILYRCubeInfos, ICLYRCubeInfos, ZrCOM::As<IDispatch, ILYRCubeInfos>>;

  // A new empty collection with one reference, or E_OUTOFMEMORY.
  static HRESULT Create(CComObject<CLYRCubeInfos>** created);

  // ---- shared by both interfaces ----
  HRESULT Clear() override;
  HRESULT Count(LONG* count) override;

  // ---- native ----
  HRESULT Add(ICLYRCubeInfo* item, LONG position) override;
  HRESULT Item(LONG position, ICLYRCubeInfo** item) override;
  HRESULT Remove(LONG position) override;
  HRESULT Save(ICLYRWriteBlockStream* stream, LONG version) override;
  // A failed item ends the load with its code; the items before it stay.
  HRESULT Load(ICLYRReadBlockStream* stream, LONG version) override;

  // ---- automation ----
  HRESULT _NewEnum(IUnknown** enumerator) override;
  HRESULT Add(IDispatch* item, LONG position) override;
  HRESULT Item(VARIANT* position, IDispatch** item) override;
  HRESULT Remove(VARIANT* position) override;

 protected:
  CLYRCubeInfos();
  ~CLYRCubeInfos();

 private:
  struct Held {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    IUnknown* identity;  // the object's IUnknown, not counted: `item` keeps it alive
  };

  // Appends or inserts under the lock; `identity` already worked out.
  HRESULT AddHeld(ICLYRCubeInfo* item, IUnknown* identity, LONG position);
  void ClearHeld();

  std::vector<Held> items_;
  std::unordered_set<IUnknown*> identities_;
};

}  // namespace ZrCOMShared
