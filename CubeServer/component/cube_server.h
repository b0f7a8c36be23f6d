// CLYRCubeServer: the component the host creates once per project to keep
// that project's cubes. Initialised with role 47 and the host object, it
// takes the key manager from the host into the module globals, creates and
// starts the project's one cube manager, and from then on hands the host's
// report instances to that manager by their state code. Its cube-source
// operations let other server components reach a stored cube's data.
//
// The object lock (category 509) guards the initialised flag and the manager
// field; it is never held while the manager starts, stops or serves a call:
// the operations copy the manager (a request pins it) under the lock, or
// through a read gate that every change of the two fields closes, and call it
// after leaving it.
#pragma once

#include "CubeServer/include/component_interfaces.h"
#include "CubeServer/include/cube_manager_seam.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/synch/deferred_release.h"
#include "platform/synch/read_gate.h"

struct ICLYRCubeData;
struct ICLYRServerObject;

class CLYRCubeServer : public ICLYRCubeServer,
                       public ICLYRComponent,
                       public ICLYRProcess,
                       public IDispatchImpl<ILYRComponent>,
                       public ISupportErrorInfo,
                       public CComObjectRootEx,
                       public IDispatchImpl<ILYRCubeSource> {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ILYRCubeSource, ICLYRCubeServer, ICLYRComponent, ICLYRProcess,
                                           ILYRComponent, ISupportErrorInfo>;

  CLYRCubeServer();
  ~CLYRCubeServer();

  // ICLYRCubeServer
  HRESULT GetCubeAdmin(ICLYRCubeAdmin** admin) override;
  HRESULT RefreshSettings(IUnknown* first, ICLYRServerConfiguration* configuration) override;
  HRESULT RunCubeDataQuery(REFGUID cubeId, REFGUID dataVersionId, IUnknown* a, IUnknown* b, LONG c, LONG d, LONG e,
                           LONG f, IUnknown* g) override;
  HRESULT ProcessReportInstance(ICLYRReportInstance* instance) override;
  HRESULT RunCubeDataEvaluation(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB, LONG p, LONG q,
                                IUnknown* session, LONG unused1, LONG unused2, LONG unused3, IUnknown* objectC,
                                IUnknown** result) override;

  // ICLYRComponent and ILYRComponent (Uninit serves both)
  HRESULT GetRole(LONG* role) override;
  HRESULT Init(ICLYRHost* host, LONG role, const GUID* id) override;
  HRESULT Uninit() override;
  HRESULT get_Role(LONG* role) override;
  HRESULT Init(IUnknown* host, LONG role, BSTR id) override;

  // ICLYRProcess
  HRESULT Process(IUnknown* reserved, IUnknown* job) override;
  HRESULT ProcessUnused4() override { return S_OK; }
  HRESULT ProcessUnused5() override { return S_OK; }
  HRESULT ProcessUnused6() override { return S_OK; }
  HRESULT ProcessUnused7() override { return S_OK; }

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  // ILYRCubeSource
  HRESULT Evaluate(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB, LONG p, LONG q,
                   IUnknown* session, LONG unused1, LONG unused2, LONG unused3, IUnknown** result) override;
  HRESULT SendCubeDataCommand(BSTR cubeId, BSTR dataVersionId, SHORT command, IUnknown* session, LONG unused1,
                              LONG unused2, LONG unused3, IUnknown** result) override;
  HRESULT GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) override;
  HRESULT GetCubeFirstObject(BSTR cubeId, BSTR dataVersionId, ICLYRCubeFirstObject** object) override;
  HRESULT GetCubeSecondObject(BSTR cubeId, BSTR dataVersionId, ICLYRCubeSecondObject** object) override;
  HRESULT RunCubeDataRequest(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, LONG p, IUnknown* objectB,
                             IUnknown* session, LONG r, LONG s, LONG* t, IUnknown** result) override;

 private:
  // Initialisation after the role check: key manager, manager, listener.
  HRESULT hInit(ICLYRHost* host);
  void hTakeKeyManager(ICLYRServerObject* server);
  HRESULT hStartManager(ICLYRHost* host, bool& started);
  static HRESULT hNotifyCubesLoaded(ICLYRHost* host);
  HRESULT hProcessReportInstance(ICLYRReportInstance* instance);
  // The same with the manager the caller holds (null: not initialised).
  HRESULT hProcessReportInstance(ICLYRReportInstance* instance, ICubeManager* manager);

  // The manager when the component is initialised, else null. A request's
  // read pins it instead of taking a reference (every request on every
  // thread would write the manager's count); with no free pin it holds one.
  // The read passes managerGate_ rather than taking the object lock (which
  // every request would write too).
  class ActiveManager {
   public:
    ICubeManager* Get() const { return manager_; }
    ICubeManager* operator->() const { return manager_; }
    explicit operator bool() const { return manager_ != nullptr; }

   private:
    friend class CLYRCubeServer;
    ZrSynch::DeferredRelease::Pin pin_;
    ZrCOM::ComPtr<ICubeManager> held_;
    ICubeManager* manager_ = nullptr;
  };
  ActiveManager hActiveManager();
  // Under the object lock or with a pass of managerGate_.
  void hReadActiveManager(ActiveManager& active);
  // Hands the release of a manager taken out of manager_ (under the object
  // lock, with its ticket) to the pins of the requests still using it.
  void hRetireManager(uint32_t ticket, ZrCOM::ComPtr<ICubeManager> manager);
  // The attached manager, initialised or not.
  ZrCOM::ComPtr<ICubeManager> hAttachedManager();
  static HRESULT hReportNotInitialized();

  // The cube-data operations' common steps: take the cube's report instance
  // from the manager, guard its use, fetch its cube data object (when
  // `needsData`) and run `step` (instance, data or null).
  template <class Step>
  HRESULT hWithCubeInstance(const GUID& cubeId, const GUID& dataVersionId, bool needsData, Step&& step);
  template <class Step>
  HRESULT hWithCubeInstance(BSTR cubeIdText, BSTR dataVersionText, bool needsData, Step&& step);
  HRESULT hTakeCubeInstance(const GUID& cubeId, const GUID& dataVersionId,
                            ZrCOM::ComPtr<ICLYRReportInstance>& instance);
  HRESULT hRunCubeDataEvaluation(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB, LONG p,
                                 LONG q, IUnknown* session, IUnknown* objectC, IUnknown** result);
  template <class Object>
  HRESULT hGetCubeObject(BSTR cubeId, BSTR dataVersionId, bool first, Object** object);

  bool initialised_ = false;   // guarded by the object lock and managerGate_
  bool initialising_ = false;  // an Init is starting a manager; guarded by the object lock
  ZrCOM::ComPtr<ICubeManager> manager_;  // guarded by the object lock and managerGate_
  ZrSynch::DeferredRelease managerPins_;  // closed in a change of managerGate_, pinned where manager_ is read
  // Every change of initialised_, manager_ and the pins' epoch is a change of
  // it, under the object lock.
  ZrSynch::ReadGate managerGate_;
};
