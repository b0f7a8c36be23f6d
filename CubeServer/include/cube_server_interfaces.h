// The cube server's own interfaces: the native one the host and the manager's
// neighbours call, and the automation cube source through which other server
// components (the network server above all) reach a stored cube's data.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

struct ICLYRCubeAdmin;
struct ICLYRCubeFirstObject;
struct ICLYRCubeSecondObject;
struct ICLYRReportInstance;
struct ICLYRServerConfiguration;
struct ILYRCubeInfos;

inline constexpr CLSID CLSID_LYRCubeServer = ZrCOM::MakeGuid("55D6940A-B359-4297-B982-6802F5766EBD");
inline constexpr CLSID CLSID_LYRCubeNetServer = ZrCOM::MakeGuid("4E61AC19-6461-458E-9598-AC5DAAC5F675");

struct ICLYRCubeServer : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeServer, "CD365AB7-31A3-49B9-AE79-2E5E84B87C7D");

  virtual HRESULT GetCubeAdmin(ICLYRCubeAdmin** admin) = 0;                                    // 3
  virtual HRESULT RefreshSettings(IUnknown* first, ICLYRServerConfiguration* configuration) = 0;  // 4
  // a, b and g, and c to f, are handed to the cube data's query unchanged.
  virtual HRESULT RunCubeDataQuery(REFGUID cubeId, REFGUID dataVersionId, IUnknown* a, IUnknown* b, LONG c,
                                   LONG d, LONG e, LONG f, IUnknown* g) = 0;                   // 5
  virtual HRESULT ProcessReportInstance(ICLYRReportInstance* instance) = 0;                     // 6
  // The three values after `session` are not used.
  virtual HRESULT RunCubeDataEvaluation(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB,
                                        LONG p, LONG q, IUnknown* session, LONG unused1, LONG unused2,
                                        LONG unused3, IUnknown* objectC, IUnknown** result) = 0;  // 7
};

struct ILYRCubeSource : IDispatch {
  COM_INTERFACE_IID(ILYRCubeSource, "50ED56E6-A9C1-4306-8849-FB74344E27C2");

  // RunCubeDataEvaluation without object C.
  virtual HRESULT Evaluate(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB, LONG p, LONG q,
                           IUnknown* session, LONG unused1, LONG unused2, LONG unused3,
                           IUnknown** result) = 0;                                              // 4
  virtual HRESULT SendCubeDataCommand(BSTR cubeId, BSTR dataVersionId, SHORT command, IUnknown* session,
                                      LONG unused1, LONG unused2, LONG unused3, IUnknown** result) = 0;  // 5
  // `caller` (a session object or a request context) is handed on unchanged.
  virtual HRESULT GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) = 0;     // 6
  virtual HRESULT GetCubeFirstObject(BSTR cubeId, BSTR dataVersionId, ICLYRCubeFirstObject** object) = 0;    // 7
  virtual HRESULT GetCubeSecondObject(BSTR cubeId, BSTR dataVersionId, ICLYRCubeSecondObject** object) = 0;  // 8
  // The three values p, r, s and the result slot t are handed on unchanged.
  virtual HRESULT RunCubeDataRequest(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, LONG p, IUnknown* objectB,
                                     IUnknown* session, LONG r, LONG s, LONG* t, IUnknown** result) = 0;  // 9
};
