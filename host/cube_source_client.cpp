/*
 * Sends cube requests to an ICLYRProcess and turns the replies into CubeSourceAnswer values. Each
 * public call supplies Send with an operation code and two callbacks, one that writes the
 * arguments and one that reads the reply. Send builds the messages, wraps them in a process
 * context, calls the server and runs the reader only on success. The order of writes and reads in
 * the callbacks is the wire format, so it must match the server's.
 */
#include "host/cube_source_client.h"

#include "CubeServer/component/process_context.h"
#include "CubeServer/include/host/net_server_objects.h"
#include "CubeServer/include/host/object_info.h"
#include "platform/com/bstr.h"
#include "platform/serialization/com_block_stream.h"

namespace CubeHost {
namespace {


using namespace NetServerValue;

HRESULT WriteText(ICLYRWriteBlockStream& out, const std::u16string& text) {
  ZrCOM::Bstr value(text);
  return out.WriteString(value.Get());
}

// These two texts open the arguments of every operation here except GetCubeInfos, which sends the
// cube id alone.
HRESULT WriteCubeAndVersion(ICLYRWriteBlockStream& out, const CubeSourceTarget& target) {
  const HRESULT hr = WriteText(out, target.cubeId);
  return FAILED(hr) ? hr : WriteText(out, target.dataVersionId);
}

// A request object as it saves itself, preceded by nothing: the server makes
// an empty object and loads it from the request.
HRESULT WriteObject(ICLYRWriteBlockStream& out, ICLYRObjectInfo* object, IUnknown* session) {
  // A null object ends the write with an error, so Send returns before it calls the server.
  // Callers with an optional object write a 0 flag instead of coming here.
  if (object == nullptr) return E_POINTER;
  return object->SaveObject(&out, 0, 0, session);
}

// A new context around `request`, answering into `output`, of `session`.
HRESULT MakeContext(ZrMessage::ICLYRWriteMessage* request, ZrMessage::ICLYRWriteMessage* output, IUnknown* session,
                    ZrCOM::ComPtr<CLYRProcessContext>& context) {
  CComObject<CLYRProcessContext>* created = nullptr;
  HRESULT hr = CLYRProcessContext::Create(&created);
  if (FAILED(hr)) return hr;
  // The pointer is attached before the first step that can fail, so the context is released with
  // its holder if a later step returns an error.
  context = ZrCOM::ComPtr<CLYRProcessContext>::Attach(created);
  hr = context->InitWithRequestMessage(0, request, nullptr, output, GUID_NULL);
  // The request has been written by now and must be switched to reading before the server can take
  // its arguments from it.
  if (SUCCEEDED(hr)) hr = context->RequestToReadMessage();
  if (SUCCEEDED(hr)) hr = context->PutSession(session);
  return hr;
}

}  // namespace

CubeSourceClient::CubeSourceClient(ICLYRProcess* server, std::shared_ptr<HostCallSwitch> calls)
    : server_(server), calls_(std::move(calls)) {}

// Runs one request from start to end. The request holds the operation, then the pass-through
// values, then whatever `write` adds: with pass-through values 4 and 5 the server reads operation,
// 4, 5, arguments. Each step runs only if those before it succeeded, so the first failure becomes
// the answer's code and the server is not called.
CubeSourceAnswer CubeSourceClient::Send(LONG operation, const CubeSourceTarget& target, const WriteArguments& write,
                                        const ReadResponse& read) const {
  CubeSourceAnswer answer;
  if (server_ == nullptr) {
    answer.code = E_UNEXPECTED;
    return answer;
  }
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> request;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> output;
  ZrCOM::ComPtr<ICLYRWriteBlockStream> out;
  HRESULT hr = ZrMessage::CreateWriteMessage(request.Receive());
  if (SUCCEEDED(hr)) hr = ZrMessage::CreateWriteMessage(output.Receive());
  if (SUCCEEDED(hr)) hr = request->GetWriteStream(out.Receive());
  if (SUCCEEDED(hr)) hr = out->WriteInt(operation);
  for (LONG value : target.passThrough) {
    if (SUCCEEDED(hr)) hr = out->WriteInt(value);
  }
  if (SUCCEEDED(hr)) hr = write(*out.Get());
  ZrCOM::ComPtr<CLYRProcessContext> context;
  if (SUCCEEDED(hr)) hr = MakeContext(request.Get(), output.Get(), target.session, context);
  if (FAILED(hr)) {
    answer.code = hr;
    return answer;
  }
  answer.code = server_->Process(nullptr, context->GetContextInterface());
  // What the server wrote stays in the response, also when it failed part-way.
  if (FAILED(output->ToReadMessage(answer.response.Receive()))) answer.response.Reset();
  // On a server failure the reader is skipped, so the parsed fields keep their defaults while the
  // response stays available.
  if (FAILED(answer.code)) return answer;
  ZrCOM::ComPtr<ICLYRReadBlockStream> in;
  hr = answer.response ? answer.response->GetReadStream(in.Receive()) : E_UNEXPECTED;
  if (SUCCEEDED(hr) && !in) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = read(*in.Get(), answer);
  // The reader has moved the stream forward; rewinding lets the caller read the response again
  // from its beginning, also after a failed read.
  if (in) in->Rewind();
  // Only a failure replaces the code, so a success code other than S_OK from the server reaches
  // the caller unchanged.
  if (FAILED(hr)) answer.code = hr;
  return answer;
}

// The object is stored in the answer before it is loaded, so after a failed load the answer still
// holds it, possibly half filled; check the code first.
HRESULT CubeSourceClient::ReadSavedObject(ICLYRReadBlockStream& in, CubeSourceAnswer& answer) const {
  answer.object = MakeHostObject<NetRequestObject>(calls_);
  return answer.object->LoadObject(&in, kRequestLocale);
}

// Only the count and version are parsed here. The items stay in the response for the caller, who
// must pass over those two integers after the rewind.
CubeSourceAnswer CubeSourceClient::GetCubeInfos(const std::u16string& cubeId, IUnknown* session) const {
  CubeSourceTarget target;
  target.session = session;
  return Send(
      kGetCubeInfos, target, [&](ICLYRWriteBlockStream& out) { return WriteText(out, cubeId); },
      [](ICLYRReadBlockStream& in, CubeSourceAnswer& answer) {
        // The collection saves its count and version before its items.
        LONG version = 0;
        HRESULT hr = in.ReadInt(&answer.infoCount);
        if (SUCCEEDED(hr)) hr = in.ReadInt(&version);
        // With another version the layout of the items is not known, so the answer fails, though
        // infoCount is already set.
        if (SUCCEEDED(hr) && version != kCollectionVersion) hr = E_UNEXPECTED;
        return hr;
      });
}

namespace {

// A command's or an evaluation's result: the request that made it and the rows.
HRESULT ReadResult(ICLYRReadBlockStream& in, CubeSourceAnswer& answer) {
  ULONGLONG rows = 0;
  HRESULT hr = in.ReadInt(&answer.resultOperation);
  if (SUCCEEDED(hr)) hr = in.ReadUInt64(&rows);
  // Assigned even when a read fails; if the operation could not be read, the row count is 0.
  answer.resultRows = rows;
  return hr;
}

}  // namespace

CubeSourceAnswer CubeSourceClient::SendCubeDataCommand(const CubeSourceTarget& target, SHORT command) const {
  return Send(
      kSendCubeDataCommand, target,
      [&](ICLYRWriteBlockStream& out) {
        const HRESULT hr = WriteCubeAndVersion(out, target);
        // The command is widened from SHORT and takes a full integer on the wire.
        return FAILED(hr) ? hr : out.WriteInt(command);
      },
      ReadResult);
}

CubeSourceAnswer CubeSourceClient::Evaluate(const CubeSourceTarget& target, const std::u16string& objectId,
                                            LONG objectType, ICLYRObjectInfo* second, LONG p, LONG q) const {
  return Send(
      kEvaluate, target,
      [&](ICLYRWriteBlockStream& out) {
        HRESULT hr = WriteCubeAndVersion(out, target);
        if (SUCCEEDED(hr)) hr = WriteText(out, objectId);
        if (SUCCEEDED(hr)) hr = out.WriteInt(objectType);
        // The flag tells the server whether an object follows. Without `second` the arguments end
        // 0, p, q; with it they end 1, the saved object, p, q.
        if (SUCCEEDED(hr)) hr = out.WriteInt(second != nullptr ? 1 : 0);
        if (SUCCEEDED(hr) && second != nullptr) hr = WriteObject(out, second, target.session);
        if (SUCCEEDED(hr)) hr = out.WriteInt(p);
        if (SUCCEEDED(hr)) hr = out.WriteInt(q);
        return hr;
      },
      ReadResult);
}

// Shared by the two getters below, whose requests and replies differ only in the operation code.
// The reply is a count, flags and then the saved object.
CubeSourceAnswer CubeSourceClient::CubeObject(LONG operation, const CubeSourceTarget& target) const {
  return Send(
      operation, target, [&](ICLYRWriteBlockStream& out) { return WriteCubeAndVersion(out, target); },
      [this](ICLYRReadBlockStream& in, CubeSourceAnswer& answer) {
        HRESULT hr = in.ReadInt(&answer.count);
        if (SUCCEEDED(hr)) hr = in.ReadInt(&answer.flags);
        return FAILED(hr) ? hr : ReadSavedObject(in, answer);
      });
}

CubeSourceAnswer CubeSourceClient::GetCubeFirstObject(const CubeSourceTarget& target) const {
  return CubeObject(kGetCubeFirstObject, target);
}

CubeSourceAnswer CubeSourceClient::GetCubeSecondObject(const CubeSourceTarget& target) const {
  return CubeObject(kGetCubeSecondObject, target);
}

CubeSourceAnswer CubeSourceClient::RunCubeDataRequest(const CubeSourceTarget& target, ICLYRObjectInfo* request, LONG p,
                                                      ICLYRObjectInfo* second, LONG r, LONG s) const {
  return Send(
      kRunCubeDataRequest, target,
      [&](ICLYRWriteBlockStream& out) {
        HRESULT hr = WriteCubeAndVersion(out, target);
        // Unlike `second`, this object is required: it has no flag before it, and a null one gives
        // E_POINTER with nothing sent.
        if (SUCCEEDED(hr)) hr = WriteObject(out, request, target.session);
        if (SUCCEEDED(hr)) hr = out.WriteInt(p);
        if (SUCCEEDED(hr)) hr = out.WriteInt(second != nullptr ? 1 : 0);
        if (SUCCEEDED(hr) && second != nullptr) hr = WriteObject(out, second, target.session);
        if (SUCCEEDED(hr)) hr = out.WriteInt(r);
        if (SUCCEEDED(hr)) hr = out.WriteInt(s);
        return hr;
      },
      [this](ICLYRReadBlockStream& in, CubeSourceAnswer& answer) {
        HRESULT hr = in.ReadInt(&answer.flags);
        if (SUCCEEDED(hr)) hr = ReadSavedObject(in, answer);
        // This value follows the object in the stream, so it can be read only after the object has
        // loaded completely.
        if (SUCCEEDED(hr)) hr = in.ReadInt(&answer.t);
        return hr;
      });
}

}  // namespace CubeHost
