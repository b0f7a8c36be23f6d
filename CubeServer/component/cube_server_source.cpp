// CLYRCubeServer: the cube-data and cube-source operations. Each takes the
// cube's report instance from the manager, gives back the use counted on it
// when it returns (ReportUseGuard), and passes the call on to the host's cube
// data object.
#include "CubeServer/component/cube_server.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_instance_data.h"
#include "CubeServer/include/report_use_guard.h"
#include "platform/base/guid_text.h"

namespace {

// Interfaces of the host's objects that these operations only ask for and pass on.
constexpr IID kEvaluationObjectCIid = ZrCOM::MakeGuid("FD46D9A0-BAEA-4642-ABA4-96DB227BBE09");
constexpr IID kEvaluationResultIid = ZrCOM::MakeGuid("1AD58410-3D8E-4328-A318-731F876DE24E");
constexpr IID kRequestObjectAIid = ZrCOM::MakeGuid("6A05CD8F-DA25-4FF0-BA96-CF7938ECAADA");
constexpr IID kRequestObjectBIid = ZrCOM::MakeGuid("02CE1032-B116-45AD-90E9-8CD8B35AF751");
constexpr IID kRequestResultIid = ZrCOM::MakeGuid("2406B75E-2086-4A7D-AB68-46810680ED4B");

// `object` as interface `iid`; null for a null object or a failed query.
ZrCOM::ComPtr<IUnknown> QueryOrNull(IUnknown* object, REFIID iid) {
  ZrCOM::ComPtr<IUnknown> result;
  // The pointer is only carried as IUnknown: it is the interface `iid` that the receiving call
  // expects in that place. A failed query is not reported. The operation goes on with null, just
  // as if the caller had passed no object.
  if (object != nullptr && FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(result.Receive())))) {
    result.Reset();
  }
  return result;
}

// After a successful call that produced an object: that object as `iid` into `out`.
HRESULT HandOut(HRESULT hr, IUnknown* produced, REFIID iid, void** out) {
  // With no object produced the code goes back unchanged and `out` keeps the null its caller
  // stored. With one, the query's result replaces `hr`: S_FALSE with an object that has the
  // interface becomes S_OK.
  if (FAILED(hr) || produced == nullptr) return hr;
  return produced->QueryInterface(iid, out);
}

// The failure comes back through `hr`, so callers test that before they use the pointer. `data`
// must not be null; steps run with `needsData` set can rely on this.
ZrCOM::ComPtr<ICLYRCubeDataQuery> QueryForm(ICLYRCubeData* data, HRESULT& hr) {
  ZrCOM::ComPtr<ICLYRCubeDataQuery> query;
  hr = QueryInterfaceOf(data, query.Receive());
  return query;
}

}  // namespace

HRESULT CLYRCubeServer::hTakeCubeInstance(const GUID& cubeId, const GUID& dataVersionId,
                                          ZrCOM::ComPtr<ICLYRReportInstance>& instance) {
  // The manager is kept for this one call only. Once the function returns, the operation works on
  // the instance reference alone and no longer holds the manager in use.
  const ActiveManager manager = hActiveManager();
  if (!manager) return hReportNotInitialized();
  const HRESULT hr = manager->GetCubeInstanceForSource(cubeId, dataVersionId, instance.Receive(), 0);
  // Success codes other than S_OK count as "no instance" too. For S_FALSE the pointer is emptied
  // and S_FALSE returned, so S_OK is the one answer that comes with an instance, and it is never
  // null then.
  if (hr != S_OK) {
    instance.Reset();
    return hr;
  }
  return instance ? S_OK : E_UNEXPECTED;
}

template <class Step>
HRESULT CLYRCubeServer::hWithCubeInstance(const GUID& cubeId, const GUID& dataVersionId, bool needsData,
                                          Step&& step) {
  ZrCOM::ComPtr<ICLYRReportInstance> instance;
  HRESULT hr = hTakeCubeInstance(cubeId, dataVersionId, instance);
  // Not a FAILED test: a success code such as S_FALSE also ends the operation here, with `step`
  // not run and the code handed to the caller.
  if (hr != S_OK) return hr;
  // Made only once the manager has handed over the instance, so each early return below gives the
  // use back. The order of the locals matters: `data` is released first, then the use is given
  // back, and the instance reference goes last, so the guard never outlives its instance.
  ReportUseGuard use(instance.Get());
  ZrCOM::ComPtr<ICLYRCubeData> data;
  if (needsData) {
    ZrCOM::ComPtr<ICLYRReportInstanceData> dataInterface;
    hr = QueryInterfaceOf(instance.Get(), dataInterface.Receive());
    if (FAILED(hr)) return hr;
    hr = dataInterface->GetCubeData(data.Receive());
    if (FAILED(hr)) return hr;
    // A success without a data object becomes an error here, which spares the steps a null check
    // of their own.
    if (!data) return E_UNEXPECTED;
  }
  return step(instance.Get(), data.Get());
}

// The texts are parsed first: E_INVALIDARG for a null text or one that is not a GUID.
template <class Step>
HRESULT CLYRCubeServer::hWithCubeInstance(BSTR cubeIdText, BSTR dataVersionText, bool needsData, Step&& step) {
  GUID cubeId{};
  GUID dataVersionId{};
  // The null tests must come first, as the texts are read right after them. Since parsing precedes
  // any look at the manager, a malformed id answers E_INVALIDARG even while the component is not
  // initialised.
  if (cubeIdText == nullptr || dataVersionText == nullptr || !ZrBase::String2Guid(ZrCOM::BstrView(cubeIdText), cubeId) ||
      !ZrBase::String2Guid(ZrCOM::BstrView(dataVersionText), dataVersionId)) {
    return E_INVALIDARG;
  }
  return hWithCubeInstance(cubeId, dataVersionId, needsData, std::forward<Step>(step));
}

HRESULT CLYRCubeServer::RunCubeDataQuery(REFGUID cubeId, REFGUID dataVersionId, IUnknown* a, IUnknown* b, LONG c,
                                         LONG d, LONG e, LONG f, IUnknown* g) {
  return GuardComEntry("CLYRCubeServer::RunCubeDataQuery", [&] {
    // The ids arrive as GUIDs, so this picks the overload without text parsing. The caller's
    // objects are passed on as they are, with no query for a particular interface.
    return hWithCubeInstance(cubeId, dataVersionId, true, [&](ICLYRReportInstance*, ICLYRCubeData* data) {
      HRESULT hr = S_OK;
      ZrCOM::ComPtr<ICLYRCubeDataQuery> query = QueryForm(data, hr);
      return FAILED(hr) ? hr : query->RunQuery(a, b, c, d, e, f, g);
    });
  });
}

HRESULT CLYRCubeServer::RunCubeDataEvaluation(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB,
                                              LONG p, LONG q, IUnknown* session, LONG /*unused1*/, LONG /*unused2*/,
                                              LONG /*unused3*/, IUnknown* objectC, IUnknown** result) {
  return GuardComEntry("CLYRCubeServer::RunCubeDataEvaluation", [&] {
    return hRunCubeDataEvaluation(cubeId, dataVersionId, objectA, objectB, p, q, session, objectC, result);
  });
}

HRESULT CLYRCubeServer::Evaluate(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, IUnknown* objectB, LONG p,
                                 LONG q, IUnknown* session, LONG /*unused1*/, LONG /*unused2*/, LONG /*unused3*/,
                                 IUnknown** result) {
  return GuardComEntry("CLYRCubeServer::Evaluate", [&] {
    // The one difference from RunCubeDataEvaluation is the null in place of `objectC`, which
    // reaches the data object as a null argument.
    return hRunCubeDataEvaluation(cubeId, dataVersionId, objectA, objectB, p, q, session, nullptr, result);
  });
}

HRESULT CLYRCubeServer::hRunCubeDataEvaluation(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA,
                                               IUnknown* objectB, LONG p, LONG q, IUnknown* session,
                                               IUnknown* objectC, IUnknown** result) {
  // Checked and cleared before the ids are parsed, so a bad id, a missing manager or a missing
  // cube leaves the caller with null rather than an old pointer.
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  return hWithCubeInstance(cubeId, dataVersionId, true, [&](ICLYRReportInstance*, ICLYRCubeData* data) {
    // These locals own the queried references until the step returns, which keeps the raw pointers
    // given to RunEvaluation valid for the whole call.
    const ZrCOM::ComPtr<IUnknown> a = QueryOrNull(objectA, IID_OF<ICLYRObjectInfo>());
    const ZrCOM::ComPtr<IUnknown> b = QueryOrNull(objectB, IID_OF<ICLYRReportSecondObject>());
    const ZrCOM::ComPtr<IUnknown> c = QueryOrNull(objectC, kEvaluationObjectCIid);
    HRESULT hr = S_OK;
    ZrCOM::ComPtr<ICLYRCubeDataQuery> query = QueryForm(data, hr);
    if (FAILED(hr)) return hr;
    ZrCOM::ComPtr<IUnknown> produced;
    // The third argument is fixed at 0; neither public operation has a parameter for it.
    hr = query->RunEvaluation(a.Get(), b.Get(), 0, p, q, session, c.Get(), produced.Receive());
    // `result` is typed IUnknown but receives the kEvaluationResultIid interface.
    return HandOut(hr, produced.Get(), kEvaluationResultIid, reinterpret_cast<void**>(result));
  });
}

HRESULT CLYRCubeServer::SendCubeDataCommand(BSTR cubeId, BSTR dataVersionId, SHORT command, IUnknown* session,
                                            LONG /*unused1*/, LONG /*unused2*/, LONG /*unused3*/,
                                            IUnknown** result) {
  return GuardComEntry("CLYRCubeServer::SendCubeDataCommand", [&] {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return hWithCubeInstance(cubeId, dataVersionId, true, [&](ICLYRReportInstance*, ICLYRCubeData* data) {
      // The command goes to the data object itself, not to its query interface, and `result` is
      // filled directly, without the interface query that HandOut makes.
      return data->SendCommand(command, session, result);
    });
  });
}

HRESULT CLYRCubeServer::GetCubeInfos(BSTR cubeIdText, IUnknown* caller, ILYRCubeInfos** infos) {
  return GuardComEntry("CLYRCubeServer::GetCubeInfos", [&] {
    if (infos == nullptr) return E_POINTER;
    *infos = nullptr;
    GUID cubeId{};
    // Parsing serves only as a check: `cubeId` is not used afterwards, and the manager gets the
    // original text.
    if (cubeIdText == nullptr || !ZrBase::String2Guid(ZrCOM::BstrView(cubeIdText), cubeId)) return E_INVALIDARG;
    // No report instance is taken here, so there is no use to give back. The local keeps the
    // manager usable until its GetCubeInfos returns.
    const ActiveManager manager = hActiveManager();
    if (!manager) return hReportNotInitialized();
    return manager->GetCubeInfos(cubeIdText, caller, infos);
  });
}

template <class Object>
HRESULT CLYRCubeServer::hGetCubeObject(BSTR cubeId, BSTR dataVersionId, bool first, Object** object) {
  // A null out pointer answers E_INVALIDARG here, unlike the E_POINTER of the other operations in
  // this file.
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  // Without `needsData` the instance is not asked for its cube data, so a cube lacking it can
  // still give these objects.
  return hWithCubeInstance(cubeId, dataVersionId, false, [&](ICLYRReportInstance* instance, ICLYRCubeData*) {
    ZrCOM::ComPtr<IUnknown> produced;
    const HRESULT hr =
        first ? instance->GetCubeFirstObject(produced.Receive()) : instance->GetCubeSecondObject(produced.Receive());
    // The interface asked for follows from the type of `object`, while `first` selects the getter.
    // The two must agree, as in both callers below.
    return HandOut(hr, produced.Get(), IID_OF<Object>(), reinterpret_cast<void**>(object));
  });
}

HRESULT CLYRCubeServer::GetCubeFirstObject(BSTR cubeId, BSTR dataVersionId, ICLYRCubeFirstObject** object) {
  return GuardComEntry("CLYRCubeServer::GetCubeFirstObject",
                       [&] { return hGetCubeObject(cubeId, dataVersionId, true, object); });
}

HRESULT CLYRCubeServer::GetCubeSecondObject(BSTR cubeId, BSTR dataVersionId, ICLYRCubeSecondObject** object) {
  return GuardComEntry("CLYRCubeServer::GetCubeSecondObject",
                       [&] { return hGetCubeObject(cubeId, dataVersionId, false, object); });
}

HRESULT CLYRCubeServer::RunCubeDataRequest(BSTR cubeId, BSTR dataVersionId, IUnknown* objectA, LONG p,
                                           IUnknown* objectB, IUnknown* session, LONG r, LONG s, LONG* t,
                                           IUnknown** result) {
  return GuardComEntry("CLYRCubeServer::RunCubeDataRequest", [&] {
    // `t` is required but not cleared: if the call ends before RunRequest, it still holds the
    // caller's value.
    if (result == nullptr || t == nullptr) return E_POINTER;
    *result = nullptr;
    return hWithCubeInstance(cubeId, dataVersionId, true, [&](ICLYRReportInstance*, ICLYRCubeData* data) {
      // The same pattern as in hRunCubeDataEvaluation, but with this request's own interfaces; an
      // object that lacks its interface is passed as null.
      const ZrCOM::ComPtr<IUnknown> a = QueryOrNull(objectA, kRequestObjectAIid);
      const ZrCOM::ComPtr<IUnknown> b = QueryOrNull(objectB, kRequestObjectBIid);
      HRESULT hr = S_OK;
      ZrCOM::ComPtr<ICLYRCubeDataQuery> query = QueryForm(data, hr);
      if (FAILED(hr)) return hr;
      ZrCOM::ComPtr<IUnknown> produced;
      hr = query->RunRequest(a.Get(), p, b.Get(), session, r, s, t, produced.Receive());
      return HandOut(hr, produced.Get(), kRequestResultIid, reinterpret_cast<void**>(result));
    });
  });
}
