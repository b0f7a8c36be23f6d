/*
 * Wraps one cube instance as a pool table element, forwarding key, search and field requests to
 * it. Creation can fail without an exception, so each method tests the instance before using it.
 */
#include "CubeServer/manager/tables/pool_entry.h"

#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/tables/cube_lookup_key.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/write_block_stream.h"

namespace {

// Attach adds no reference: the holder takes over the one it expects to come with the created
// object.
ZrCOM::ComPtr<CLYRCubeInst> NewInstance() {
  CComObject<CLYRCubeInst>* created = nullptr;
  if (FAILED(CLYRCubeInst::Create(&created)) || created == nullptr) return {};
  return ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
}

}  // namespace

CubeInfo::CubeInfo() : instance_(NewInstance()) {}

CubeInfo::CubeInfo(const GUID& id, ICLYRReportInstance* reportInstance, const CubeLKUPL1Key& level1Key, LONG locale)
    : instance_(NewInstance()) {
  if (instance_) instance_->InitForJob(id, reportInstance, level1Key.GetIds(), level1Key.GetUser(), locale);
}

CubeInfo::CubeInfo(const GUID& id, const std::u16string& remoteDirectory, ICLYRCubeInfo* cubeInfo)
    : instance_(NewInstance()) {
  if (instance_) instance_->InitFromCubeInfo(id, remoteDirectory, cubeInfo);
}

// Others may still hold the instance; it then lives on, but without its report instances.
CubeInfo::~CubeInfo() {
  if (instance_) instance_->ReleaseReportInstances();
}

GUID CubeInfo::GetKey() const {
  GUID id = GUID_NULL;
  if (instance_) instance_->GetID(&id);
  return id;
}

void CubeInfo::SaveKey(ZrSerialization::WriteBlockStream& stream) const { stream.WriteGUID(GetKey()); }

// The GUID is read before the instance test, so the stream moves past it even on failure. Load an
// entry before inserting it: the table files it under the key it had at insertion.
int32_t CubeInfo::LoadKey(ZrSerialization::ReadBlockStream& stream) {
  const GUID id = stream.ReadGUID();
  if (!instance_) return E_OUTOFMEMORY;
  instance_->SetID(id);
  return 0;
}

// A null condition matches nothing, not everything.
bool CubeInfo::Match(const ZrCOMShared::CCondition* condition) const {
  if (!instance_ || condition == nullptr) return false;
  return MatchCubeInfoCondition(*instance_.Get(), *condition);
}

void CubeInfo::GetFieldValue(int32_t fieldId, ZrCOMShared::CFieldValue* value) const {
  if (!instance_ || value == nullptr) return;
  GetCubeInfoFieldValue(*instance_.Get(), fieldId, *value);
}
