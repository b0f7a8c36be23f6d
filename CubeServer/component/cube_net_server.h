// CLYRCubeNetServer: the second class of the module (role 49). It answers
// serialized requests of other server components from the cube server of the
// same project. This build registers the class and creates its instances;
// they take no requests yet: an instance stays not initialised, refuses every
// request with "LYRCOM_E_NOTINITIALIZED" and answers its role and the
// error-information question.
#pragma once

#include "CubeServer/include/component_interfaces.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"

class CLYRCubeNetServer : public IDispatchImpl<ILYRComponent>,
                          public ICLYRComponent,
                          public ICLYRProcess,
                          public ISupportErrorInfo,
                          public CComObjectRootEx {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ILYRComponent, ICLYRComponent, ICLYRProcess, ISupportErrorInfo>;

  CLYRCubeNetServer();

  // ILYRComponent and ICLYRComponent (Uninit serves both)
  HRESULT get_Role(LONG* role) override;
  HRESULT Init(IUnknown* host, LONG role, BSTR id) override;
  HRESULT GetRole(LONG* role) override;
  HRESULT Init(ICLYRHost* host, LONG role, const GUID* id) override;
  HRESULT Uninit() override;

  // ICLYRProcess
  HRESULT Process(IUnknown* reserved, IUnknown* context) override;
  HRESULT ProcessUnused4() override { return S_OK; }
  HRESULT ProcessUnused5() override { return S_OK; }
  HRESULT ProcessUnused6() override { return S_OK; }
  HRESULT ProcessUnused7() override { return S_OK; }

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;
};
