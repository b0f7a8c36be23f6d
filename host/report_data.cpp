/*
 * Answers the module's requests for a report's data from the table its ReportInstance holds. Each
 * interface method first enters the call switch under its interface and slot, and returns the
 * outcome's code if that fails, before it checks arguments or touches data. ReportData hands out,
 * saves, loads and trims the instance's table, while CubeData turns requests into
 * CubeRequestResult objects that later write themselves to a stream. Table and result objects copy
 * the row count when they are made, so a later Load does not change those already handed out.
 */
#include "host/report_data.h"

#include "host/host_answers.h"
#include "host/report_instance.h"
#include "host/stream_items.h"

namespace CubeHost {

namespace {
// Interfaces the module asks of cube request results.
constexpr IID kEvaluationResult = ZrCOM::MakeGuid("1AD58410-3D8E-4328-A318-731F876DE24E");

// Keeps only a number, not the table, so it neither prolongs the table's life nor follows its
// replacement. The column count is a constant of CubeTable.
class ReportTable : public HostObject<ICLYRReportTable> {
 public:
  ReportTable(std::shared_ptr<HostCallSwitch> calls, uint64_t rows) : calls_(std::move(calls)), rows_(rows) {}
  HRESULT GetRowCount(LONGLONG* rows) override {
    return AnswerValue<ICLYRReportTable, 35>(*calls_, rows, static_cast<LONGLONG>(rows_));
  }
  HRESULT GetColumnCount(LONGLONG* columns) override {
    return AnswerValue<ICLYRReportTable, 36>(*calls_, columns, static_cast<LONGLONG>(CubeTable::kColumnCount));
  }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const uint64_t rows_;
};
}  // namespace

ReportData::ReportData(std::shared_ptr<HostCallSwitch> calls, ReportInstance* instance)
    : calls_(std::move(calls)), instance_(instance) {}

ReportData::~ReportData() = default;

HRESULT ReportData::GetTable(ICLYRReportTable** table) {
  HostCallOutcome call = calls_->Enter<ICLYRReportData, 3>();
  if (call.Fails()) return call.code;
  if (table == nullptr) return E_POINTER;
  *table = nullptr;
  auto data = instance_->Table();
  // With no table loaded, or when the outcome says to answer nothing, the caller gets a null
  // pointer and no error from here. Detach passes the object's reference to the caller, who must
  // release it.
  if (!call.nothing && data) *table = MakeHostObject<ReportTable>(calls_, data->RowCount()).Detach();
  return call.Answer(S_OK);
}

HRESULT ReportData::FreeIndexMemory(LONGLONG bytesToFree, LONGLONG* freedBytes) {
  HostCallOutcome call = calls_->Enter<ICLYRReportData, 25>(HostArgs(bytesToFree));
  if (call.Fails()) return call.code;
  if (freedBytes == nullptr) return E_POINTER;
  // Refused before the cast below, where -1 would turn into the largest 64-bit number and ask for
  // everything to be freed.
  if (bytesToFree < 0) return E_INVALIDARG;
  *freedBytes = static_cast<LONGLONG>(instance_->FreeIndex(static_cast<uint64_t>(bytesToFree)));
  return call.Answer(S_OK);
}

HRESULT ReportData::Save(ICLYRWriteBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<ICLYRReportData, kUnpositionedBase + 0>(HostArgs(stream));
  if (call.Fails()) return call.code;
  // A failed write returns its own code and skips call.Answer.
  if (HRESULT hr = WriteCubeTable(stream, instance_->Table().get()); FAILED(hr)) return hr;
  return call.Answer(S_OK);
}

HRESULT ReportData::Load(ICLYRReadBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<ICLYRReportData, kUnpositionedBase + 1>(HostArgs(stream));
  if (call.Fails()) return call.code;
  // The stream is read into a local first and installed only after the whole read succeeded, so a
  // failed read leaves the instance with its former table.
  std::shared_ptr<const CubeTable> table;
  if (HRESULT hr = ReadCubeTable(stream, table); FAILED(hr)) return hr;
  instance_->SetTable(std::move(table), 0);
  return call.Answer(S_OK);
}

CubeRequestResult::CubeRequestResult(std::shared_ptr<HostCallSwitch> calls, int32_t operation, uint64_t rows)
    : operation_(operation), rows_(rows) {
  // This class declares no calls_ of its own: the switch goes in here, and the methods below use
  // the inherited member.
  InitObjectInfo(std::move(calls), {}, {}, Parts::kMadeWhenAsked);
}

// The form the module hands an evaluation's result out in; the other result
// interfaces are this object's own.
IUnknown* CubeRequestResult::FindInterface(REFIID riid) { return riid == kEvaluationResult ? Unknown() : nullptr; }

// Shared by both WriteResult forms, so they write the same content: the operation, then the row
// count. A reader must take them in this order. If the first write fails, the second is not tried.
HRESULT CubeRequestResult::WriteOperationAndRows(ICLYRWriteBlockStream* stream) const {
  if (stream == nullptr) return E_POINTER;
  const HRESULT hr = stream->WriteInt(operation_);
  return FAILED(hr) ? hr : stream->WriteUInt64(rows_);
}

HRESULT CubeRequestResult::WriteResult(IUnknown* session, ICLYRWriteBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<ICLYRCommandResult, 14>(HostArgs(session, stream));
  if (call.Fails()) return call.code;
  const HRESULT hr = WriteOperationAndRows(stream);
  return FAILED(hr) ? hr : call.Answer(S_OK);
}

// Differs from the form with a session only in the interface and slot it enters, so the switch can
// tell the two calls apart.
HRESULT CubeRequestResult::WriteResult(ICLYRWriteBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<ICLYREvaluationResult, 3>(HostArgs(stream));
  if (call.Fails()) return call.code;
  const HRESULT hr = WriteOperationAndRows(stream);
  return FAILED(hr) ? hr : call.Answer(S_OK);
}

HRESULT CubeRequestResult::GetFlags(LONG* flags) {
  // The operation sits in the low bits under 0x100: operation 6 gives 0x106 and operation 10 gives
  // 0x10A.
  return AnswerValue<ICLYRCubeDataObject, 32>(*calls_, flags, static_cast<LONG>(0x100 | operation_));
}

CubeData::CubeData(std::shared_ptr<HostCallSwitch> calls, ReportInstance* instance)
    : calls_(std::move(calls)), instance_(instance) {}

CubeData::~CubeData() = default;

// The public methods enter the switch themselves and pass the outcome in, so that each call counts
// under its own slot. Without a table a result is still made, with 0 rows; it stays null only when
// the outcome says to answer nothing.
HRESULT CubeData::MakeResult(int32_t operation, const HostCallOutcome& call, IUnknown** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (!call.nothing) {
    auto table = instance_->Table();
    *result = MakeHostObject<CubeRequestResult>(calls_, operation, table ? table->RowCount() : 0).Detach()->Unknown();
  }
  return call.Answer(S_OK);
}

HRESULT CubeData::SendCommand(SHORT command, IUnknown* session, IUnknown** result) {
  HostCallOutcome call = calls_->Enter<ICLYRCubeData, 10>(HostArgs(command, session));
  if (call.Fails()) return call.code;
  // The command's value reaches the switch but not the result: every command gives operation 10,
  // the same number RunEvaluation uses.
  return MakeResult(10, call, result);
}

HRESULT CubeData::RunRequest(IUnknown* request, LONG p, IUnknown* folder, IUnknown* session, LONG r, LONG s,
                             LONG* t, IUnknown** result) {
  HostCallOutcome call = calls_->Enter<ICLYRCubeDataQuery, 6>(HostArgs(request, p, folder, session, r, s, t));
  if (call.Fails()) return call.code;
  // Cleared before MakeResult checks the result pointer, so it is 0 even when that check fails; a
  // call refused by the switch leaves it untouched.
  if (t != nullptr) *t = 0;
  return MakeResult(6, call, result);
}

HRESULT CubeData::RunQuery(IUnknown* a, IUnknown* b, LONG c, LONG d, LONG e, LONG f, IUnknown* g) {
  // There is no output to fill, so the outcome's code is the whole answer.
  return calls_->Enter<ICLYRCubeDataQuery, 7>(HostArgs(a, b, c, d, e, f, g)).code;
}

HRESULT CubeData::RunEvaluation(IUnknown* objectInfo, IUnknown* second, LONG reserved, LONG p, LONG q,
                                IUnknown* session, IUnknown* c, IUnknown** result) {
  HostCallOutcome call =
      calls_->Enter<ICLYRCubeDataQuery, 10>(HostArgs(objectInfo, second, reserved, p, q, session, c));
  if (call.Fails()) return call.code;
  return MakeResult(10, call, result);
}

}  // namespace CubeHost
