// CLYRCubeNetServer: the second class of the module (role 49). It answers
// serialized requests of other server components from the cube server of the
// same project: each request's context carries a read message (four header
// integers, then the operation's arguments), the caller's session and an
// output message for the response. The operation runs with the request's
// context as the thread's, so that the cube server acts for the request's
// session and errors travel back in the request's reply message.
//
// The object lock (category 512) guards only the initialised flag and the two
// bound components; a request copies them under it and runs without it.
#pragma once

#include "CubeServer/include/component_interfaces.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/interface_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"

struct ILYRCubeSource;
struct ICLYRNetObjectSource;

class CLYRCubeNetServer : public IDispatchImpl<ILYRComponent>,
                          public ICLYRComponent,
                          public ICLYRProcess,
                          public ISupportErrorInfo,
                          public CComObjectRootEx {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ILYRComponent, ICLYRComponent, ICLYRProcess, ISupportErrorInfo>;

  CLYRCubeNetServer();
  ~CLYRCubeNetServer();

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

 private:
  HRESULT Serve(IUnknown* context, ILYRCubeSource* cubeSource, ICLYRNetObjectSource* objectSource);

  bool initialised_ = false;
  ZrCOM::ComPtr<ILYRCubeSource> cubeSource_;
  ZrCOM::ComPtr<ICLYRNetObjectSource> objectSource_;
};
