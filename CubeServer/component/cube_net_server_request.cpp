/*
 * Turns one serialized request into a call on the cube source and writes the answer to the
 * response stream. ReadHeader takes the operation code and three further integers; Dispatch picks
 * the handler, which goes on reading from the same stream. The order of reads and writes in a
 * handler is thus the wire format and must match the other side. A handler reads all its arguments
 * before it calls the cube source, and writes only after that call has succeeded. The first
 * failing step ends it with that step's code, which can leave a response partly written.
 */
#include "CubeServer/component/cube_net_server_request.h"

#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/object_info.h"
#include "platform/com/bstr.h"

namespace NetServerRequest {

namespace {

using ZrCOM::Bstr;
using ZrCOM::ComPtr;
namespace Value = NetServerValue;

// `object` queried for `Interface`; a null object from the host gives
// E_UNEXPECTED, an object without the interface the query's failure.
template <class Interface>
HRESULT Query(IUnknown* object, ComPtr<Interface>& out) {
  // The old reference goes before the query, so `object` must be kept alive by something other
  // than `out`.
  out.Reset();
  if (object == nullptr) return E_UNEXPECTED;
  const HRESULT hr = object->QueryInterface(IID_OF<Interface>(), reinterpret_cast<void**>(out.Receive()));
  if (FAILED(hr)) return hr;
  // A query that reports success but hands back no pointer is turned into a failure, so callers
  // may use `out` whenever this succeeds.
  return out ? S_OK : E_UNEXPECTED;
}

HRESULT ReadText(ICLYRReadBlockStream& in, Bstr& text) { return in.ReadString(text.Receive()); }

// A new object of `type` from the object source, loaded from the request.
HRESULT ReadObject(const Request& request, LONG type, ComPtr<IUnknown>& object) {
  // The object starts out blank and fills itself from request.in. That moves the stream past its
  // data, so the caller's next read gets the value written after it.
  HRESULT hr = request.objectSource->CreateObject(type, Value::kCreateFlags, 0, object.Receive());
  if (FAILED(hr)) return hr;
  ComPtr<ICLYRObjectInfo> info;
  hr = Query(object.Get(), info);
  if (FAILED(hr)) return hr;
  return info->LoadObject(request.in, Value::kRequestLocale);
}

// The object saves itself into the response with the masked flags.
HRESULT SaveObject(const Request& request, IUnknown* object, LONG maskedFlags) {
  ComPtr<ICLYRObjectInfo> info;
  const HRESULT hr = Query(object, info);
  if (FAILED(hr)) return hr;
  return info->SaveObject(request.out, 0, maskedFlags, request.session);
}

HRESULT GetCubeInfos(const Request& request) {
  Bstr cubeId;
  HRESULT hr = ReadText(*request.in, cubeId);
  if (FAILED(hr)) return hr;
  ComPtr<ILYRCubeInfos> infos;
  hr = request.cubeSource->GetCubeInfos(cubeId.Get(), request.session, infos.Receive());
  if (FAILED(hr)) return hr;
  ComPtr<ICLYRCubeInfos> native;
  // The cube source returns the collection by its public interface; the native one is needed
  // because Save, which writes to a block stream, is called through it.
  hr = Query(infos.Get(), native);
  if (FAILED(hr)) return hr;
  return native->Save(request.out, Value::kCollectionVersion);
}

HRESULT SendCubeDataCommand(const Request& request) {
  Bstr cubeId, dataVersionId;
  LONG command = 0;
  HRESULT hr = ReadText(*request.in, cubeId);
  // Each read runs only if the one before succeeded, so `hr` keeps the first failure and no call
  // is made with half-read arguments.
  if (SUCCEEDED(hr)) hr = ReadText(*request.in, dataVersionId);
  if (SUCCEEDED(hr)) hr = request.in->ReadInt(&command);
  if (FAILED(hr)) return hr;
  const LONG* pass = request.header.passThrough;
  ComPtr<IUnknown> result;
  // The stream carries the command as a LONG but the call takes a SHORT, so only values from
  // -32768 to 32767 arrive unchanged. The three header integers are passed on as they came.
  hr = request.cubeSource->SendCubeDataCommand(cubeId.Get(), dataVersionId.Get(), static_cast<SHORT>(command),
                                               request.session, pass[0], pass[1], pass[2], result.Receive());
  if (FAILED(hr)) return hr;
  ComPtr<ICLYRCommandResult> written;
  hr = Query(result.Get(), written);
  if (FAILED(hr)) return hr;
  return written->WriteResult(request.session, request.out);
}

HRESULT Evaluate(const Request& request) {
  Bstr cubeId, dataVersionId, objectId;
  LONG objectType = 0, flag = 0;
  HRESULT hr = ReadText(*request.in, cubeId);
  if (SUCCEEDED(hr)) hr = ReadText(*request.in, dataVersionId);
  if (SUCCEEDED(hr)) hr = ReadText(*request.in, objectId);
  if (SUCCEEDED(hr)) hr = request.in->ReadInt(&objectType);
  if (SUCCEEDED(hr)) hr = request.in->ReadInt(&flag);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> second;
  ComPtr<ICLYRCubeSecondObject> secondObject;
  // A non-zero flag says that a serialized second object follows. It must be loaded in full here,
  // because p and q stand behind it in the stream. With 0 nothing is loaded and Evaluate gets a
  // null second object.
  if (flag != 0) {
    hr = ReadObject(request, Value::kEvaluateObjectType, second);
    if (FAILED(hr)) return hr;
    hr = Query(second.Get(), secondObject);
    if (FAILED(hr)) return hr;
  }
  LONG p = -1, q = -1;
  hr = request.in->ReadInt(&p);
  if (SUCCEEDED(hr)) hr = request.in->ReadInt(&q);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> first;
  // Unlike the second object, the first does not travel in the request: only its id and type do,
  // and the object source loads it once all arguments have been read.
  hr = request.objectSource->LoadObject(objectId.Get(), objectType, Value::kLoadFlags, 0, 0, 0, first.Receive());
  if (FAILED(hr)) return hr;
  const LONG* pass = request.header.passThrough;
  ComPtr<IUnknown> result;
  hr = request.cubeSource->Evaluate(cubeId.Get(), dataVersionId.Get(), first.Get(), secondObject.Get(), p, q,
                                    request.session, pass[0], pass[1], pass[2], result.Receive());
  if (FAILED(hr)) return hr;
  ComPtr<ICLYREvaluationResult> written;
  hr = Query(result.Get(), written);
  if (FAILED(hr)) return hr;
  return written->WriteResult(request.out);
}

// The inner object of a first object, and its flag word.
HRESULT InnerOf(ICLYRCubeFirstObject& holder, ComPtr<ICLYRCubeInnerObject>& inner, LONG& flags) {
  // `inner` may still hold the object that led to this holder. Query replaces it, and the flag
  // word is then read from the new one, so on success the two belong together.
  ComPtr<IUnknown> object;
  HRESULT hr = holder.GetInnerObject(object.Receive());
  if (FAILED(hr)) return hr;
  hr = Query(object.Get(), inner);
  if (FAILED(hr)) return hr;
  return inner->GetFlagWord(&flags);
}

// Count, masked flags and the inner object of a cube's first or second
// object, following one redirection.
HRESULT WriteInnerObject(const Request& request, IUnknown* innerObject) {
  ComPtr<ICLYRCubeInnerObject> inner;
  HRESULT hr = Query(innerObject, inner);
  if (FAILED(hr)) return hr;
  LONG flags = 0;
  hr = inner->GetFlagWord(&flags);
  if (FAILED(hr)) return hr;
  // After a redirection both `inner` and `flags` describe the referred object, so the count, flags
  // and body written below come from the same object. The redirect flag is not tested again, so a
  // second redirection is not followed.
  if ((flags & Value::kRedirectFlag) != 0) {
    ComPtr<IUnknown> referred;
    hr = inner->GetReferredObject(referred.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<ICLYRCubeFirstObject> holder;
    hr = Query(referred.Get(), holder);
    if (FAILED(hr)) return hr;
    hr = InnerOf(*holder.Get(), inner, flags);
    if (FAILED(hr)) return hr;
  }
  LONG count = 0;
  hr = inner->GetCount(&count);
  if (SUCCEEDED(hr)) hr = request.out->WriteInt(count);
  // The masked flags written here are the same value the object is saved with, so the reader knows
  // them before it reaches the body.
  if (SUCCEEDED(hr)) hr = request.out->WriteInt(flags & Value::kFlagMask);
  if (FAILED(hr)) return hr;
  return SaveObject(request, inner.Get(), flags & Value::kFlagMask);
}

HRESULT ReadCubeAndVersion(const Request& request, Bstr& cubeId, Bstr& dataVersionId) {
  const HRESULT hr = ReadText(*request.in, cubeId);
  return FAILED(hr) ? hr : ReadText(*request.in, dataVersionId);
}

// Operations 3 and 4: the cube's first or second object (as `get` gives it)
// answers with its inner object.
template <class CubeObject, class Get>
HRESULT WriteCubeObject(const Request& request, Get get) {
  // CubeObject appears in no parameter, so the callers name it explicitly. `get` only makes the
  // cube source call; reading the arguments and writing the answer are the same for both
  // operations.
  Bstr cubeId, dataVersionId;
  HRESULT hr = ReadCubeAndVersion(request, cubeId, dataVersionId);
  if (FAILED(hr)) return hr;
  ComPtr<CubeObject> object;
  hr = get(cubeId.Get(), dataVersionId.Get(), object.Receive());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  ComPtr<IUnknown> inner;
  hr = object->GetInnerObject(inner.Receive());
  if (FAILED(hr)) return hr;
  return WriteInnerObject(request, inner.Get());
}

HRESULT GetCubeFirstObject(const Request& request) {
  return WriteCubeObject<ICLYRCubeFirstObject>(request, [&](BSTR cubeId, BSTR version, ICLYRCubeFirstObject** out) {
    return request.cubeSource->GetCubeFirstObject(cubeId, version, out);
  });
}

HRESULT GetCubeSecondObject(const Request& request) {
  return WriteCubeObject<ICLYRCubeSecondObject>(request, [&](BSTR cubeId, BSTR version, ICLYRCubeSecondObject** out) {
    return request.cubeSource->GetCubeSecondObject(cubeId, version, out);
  });
}

// Arguments come as cube id, version, first object, p, flag, the second object if the flag is
// non-zero, then r and s. The answer is the result's masked flags, the result itself, then t.
HRESULT RunCubeDataRequest(const Request& request) {
  Bstr cubeId, dataVersionId;
  HRESULT hr = ReadCubeAndVersion(request, cubeId, dataVersionId);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> first;
  ComPtr<ICLYRCubeRequestObject> firstObject;
  hr = ReadObject(request, Value::kRequestObjectType, first);
  if (SUCCEEDED(hr)) hr = Query(first.Get(), firstObject);
  if (FAILED(hr)) return hr;
  LONG p = 1, flag = 0;
  hr = request.in->ReadInt(&p);
  if (SUCCEEDED(hr)) hr = request.in->ReadInt(&flag);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> second;
  ComPtr<ICLYRCubeDataObject> secondObject;
  if (flag != 0) {
    hr = ReadObject(request, Value::kSecondRequestObjectType, second);
    if (SUCCEEDED(hr)) hr = Query(second.Get(), secondObject);
    if (FAILED(hr)) return hr;
  }
  LONG r = 1, s = 0;
  hr = request.in->ReadInt(&r);
  if (SUCCEEDED(hr)) hr = request.in->ReadInt(&s);
  if (FAILED(hr)) return hr;
  LONG t = 0;
  ComPtr<IUnknown> result;
  hr = request.cubeSource->RunCubeDataRequest(cubeId.Get(), dataVersionId.Get(), firstObject.Get(), p,
                                              secondObject.Get(), request.session, r, s, &t, result.Receive());
  if (FAILED(hr)) return hr;
  ComPtr<ICLYRCubeDataObject> data;
  hr = Query(result.Get(), data);
  if (FAILED(hr)) return hr;
  LONG flags = 0;
  hr = data->GetFlags(&flags);
  if (SUCCEEDED(hr)) hr = request.out->WriteInt(flags & Value::kFlagMask);
  if (SUCCEEDED(hr)) hr = SaveObject(request, result.Get(), flags & Value::kFlagMask);
  // The call fills `t`, which goes out behind the saved object, so a reader must load the whole
  // object before it can read this value.
  if (SUCCEEDED(hr)) hr = request.out->WriteInt(t);
  return hr;
}

}  // namespace

HRESULT ReadHeader(ICLYRReadBlockStream& in, Header& header) {
  HRESULT hr = in.ReadInt(&header.operation);
  // After a failure the loop still runs but reads nothing more, and the remaining values keep what
  // they held. The integers 1, 7, 8, 9 give operation 1 and passThrough {7, 8, 9}.
  for (LONG& value : header.passThrough) {
    if (SUCCEEDED(hr)) hr = in.ReadInt(&value);
  }
  return hr;
}

HRESULT Dispatch(const Request& request) {
  using namespace NetServerValue;
  switch (request.header.operation) {
    case kGetCubeInfos: return GetCubeInfos(request);
    case kSendCubeDataCommand: return SendCubeDataCommand(request);
    case kEvaluate: return Evaluate(request);
    case kGetCubeFirstObject: return GetCubeFirstObject(request);
    case kGetCubeSecondObject: return GetCubeSecondObject(request);
    case kRunCubeDataRequest: return RunCubeDataRequest(request);
    // An unknown code leaves its arguments unread and writes nothing, yet Serve still finishes the
    // output message, so the caller gets a response without content.
    default: return S_OK;
  }
}

}  // namespace NetServerRequest
