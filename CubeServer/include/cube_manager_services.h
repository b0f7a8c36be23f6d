// What a cube instance and its load-cube job need of the project's cube
// manager: the memory reservation around a full load, the server collation
// locale, paging a cube in and reading a foreign cube's info. The manager
// implements it beside its admin interfaces; the instance and the job hold
// it by reference only while they use it.
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

class CLYRCubeInst;
struct ICLYRReportInstance;

struct ICLYRCubeManagerServices : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeManagerServices, "829E7C6C-A77E-498C-90D0-272147C6F248");

  // Reserves the instance's persisted size before a full load, swapping
  // other cubes out when `allowSwap` says so. 0, or the refusal's code (it
  // has been raised).
  virtual HRESULT ReserveMemUsage(CLYRCubeInst* instance, bool allowSwap) = 0;
  // Gives back the instance's size after a load that reserved but did not
  // load.
  virtual bool ReleaseMemUsage(CLYRCubeInst* instance) = 0;
  // Sets the process-wide collation locale from the server configuration
  // once; called before every load.
  virtual HRESULT hInitServerCollationLocale() = 0;
  // Pages the cube in (loading it when needed); `reportInstance` (may be
  // null) gets its report instance, counted as one more user.
  virtual HRESULT PageInCubeInst(CLYRCubeInst* instance, ICLYRReportInstance** reportInstance, bool allowSwap,
                                 bool startList, const GUID& context, const GUID& value) = 0;
  // Brings a cube of another node into the pool from that node's folder.
  virtual HRESULT hLoadRemoteCubeInfo(const GUID& cubeId, const std::u16string& folder) = 0;
};
