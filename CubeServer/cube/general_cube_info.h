// ZrCOMShared::CLYRGeneralCubeInfo: the six values about a project's cube
// manager that an administrator reads (automation ILYRGeneralCubeInfo,
// native ICLYRGeneralCubeInfo with its stream form). The manager fills a new
// one through the setters before handing it out, so it needs no lock.
#pragma once

#include "CubeServer/include/general_cube_info_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"

namespace ZrCOMShared {

class CLYRGeneralCubeInfo : public CComObjectRootEx_NoLock,
                            public IDispatchImpl<ILYRGeneralCubeInfo>,
                            public ICLYRGeneralCubeInfo,
                            public CLYRGeneralCubeInfoBase {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ILYRGeneralCubeInfo, ZrCOM::As<IDispatch, ILYRGeneralCubeInfo>,
                                           ICLYRGeneralCubeInfo>;

  // A new general cube info (all values 0, no folder) with one reference.
  static HRESULT Create(CComObject<CLYRGeneralCubeInfo>** created);

  // ---- getters of both interfaces ----
  HRESULT get_MaxCubeCount(LONG* count) override;
  HRESULT get_MaxCubeMemory(LONG* megabytes) override;
  HRESULT get_CubeDirectory(BSTR* folder) override;
  HRESULT get_CubeCount(LONG* count) override;
  HRESULT get_CubeMemoryUsage(LONG* megabytes) override;
  HRESULT get_BucketExponent(LONG* exponent) override;

  // ---- native stream form ----
  HRESULT Save(ICLYRWriteBlockStream* stream) override;
  HRESULT Load(ICLYRReadBlockStream* stream) override;

  // ---- setters ----
  void SetMaxCubeCount(LONG count) override { maxCubeCount_ = count; }
  void SetMaxCubeMemory(LONG megabytes) override { maxCubeMemoryMB_ = megabytes; }
  HRESULT SetCubeDirectory(BSTR folder) override;
  void SetCubeCount(LONG count) override { cubeCount_ = count; }
  void SetCubeMemoryUsage(LONG megabytes) override { cubeMemoryUsageMB_ = megabytes; }
  void SetBucketExponent(LONG exponent) override { bucketExponent_ = exponent; }

 protected:
  CLYRGeneralCubeInfo() = default;
  ~CLYRGeneralCubeInfo() = default;

 private:
  LONG maxCubeCount_ = 0;
  LONG maxCubeMemoryMB_ = 0;
  LONG cubeCount_ = 0;
  LONG cubeMemoryUsageMB_ = 0;
  LONG bucketExponent_ = 0;
  ZrCOM::Bstr cubeDirectory_;  // null when none
};

}  // namespace ZrCOMShared
