/*
 * Collects in one ExecutedReport what a cube takes over from an executed report, and brings the
 * report's object context into the state publishing needs. ReadExecutedReport drives the sequence:
 * the required ids and name first, then the optional statistics, prompt details and related
 * object, then the counts and the work on the context, and last the definition flag and the owner.
 * Required reads end the sequence with their code, while optional ones leave their field empty.
 * The owner, count and statistics readers also serve CLYRCubeInst::InitDuplicate, which asks for
 * strict statistics and for the user's locale.
 */
#include "CubeServer/cube/cube_publish_read.h"

#include <utility>

#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/cube/cube_publish.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/cube/cube_publish_statistics.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/query_statistics.h"
#include "CubeServer/include/host/report_data.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/user_session.h"
#include "platform/base/message.h"
#include "platform/com/query_statistics_factory.h"

namespace CubePublish {

using ZrCOM::ComPtr;
namespace Value = PublishHostValue;

namespace {

constexpr std::u16string_view kPromptDetailsMacro = u"{&PromptDetails}";

// The stream library reports faults with their status code as the message id.
HRESULT CodeOf(const ZrBase::Message& message) {
  // An id counts as a code only if it is negative as an HRESULT. 0x8007000E is passed on as it is,
  // while 12 would read as success and so becomes E_FAIL.
  const auto code = static_cast<HRESULT>(message.GetID());
  return FAILED(code) ? code : E_FAIL;
}

// The expanded prompt details, or null; a failed expansion is logged.
ZrCOM::Bstr ReadPromptDetails(ICLYRReportInstance* reportInstance, const GUID& cubeId) {
  const ZrCOM::Bstr macro(kPromptDetailsMacro);
  ZrCOM::Bstr details;
  if (const HRESULT hr = reportInstance->ParseMacros(macro.Get(), details.Receive()); FAILED(hr)) {
    CubeInstLog::Error("ParseMacros2{&PromptDetails} failed with error %1, so no prompt details for cube %2", hr,
                       cubeId);
  }
  return details;
}

// Step 11: the object context through the source object.
HRESULT ReadObjectContext(ICLYRReportInstance* reportInstance, ComPtr<ICLYRSourceObject>& source,
                          ComPtr<ICLYRObjectContext>& context) {
  ComPtr<IUnknown> sourceObject;
  // Anything but S_OK stops here, positive codes included, and both ReadExecutedReport and Publish
  // pass such a code on unchanged. `source` is handed back along with the context because
  // DecideMultiSource needs both.
  if (const HRESULT hr = reportInstance->GetSourceObject(sourceObject.Receive()); hr != S_OK) return hr;
  if (!sourceObject) return E_POINTER;
  if (FAILED(sourceObject.As(&source)) || !source) return E_NOINTERFACE;
  if (const HRESULT hr = source->GetObjectContext(context.Receive()); hr != S_OK) return hr;
  return context ? S_OK : E_POINTER;
}

HRESULT ReadDefinitionFlag(ICLYRReportDefinition* definition, bool& flag) {
  ComPtr<ICLYRObjectInfo> info;
  if (FAILED(ComPtr<ICLYRReportDefinition>(definition).As(&info)) || !info) return E_NOINTERFACE;
  SHORT value = 0;
  if (const HRESULT hr = info->GetDefinitionFlag(&value); FAILED(hr)) return hr;
  // Any nonzero value counts as set, so COM's VARIANT_TRUE, which is -1, gives true.
  flag = value != 0;
  return S_OK;
}

}  // namespace

void ReadCubeOwner(ICLYRReportInstance* reportInstance, CubeOwner& owner, bool withLocale) {
  ComPtr<IUnknown> session;
  static_cast<void>(reportInstance->GetUserSession(session.Receive()));
  ComPtr<ICLYRUserSession> user;
  if (!session || FAILED(session.As(&user)) || !user) return;
  // Set before the details are read, so a found owner can still have an empty name or a null id.
  // Without a user, `owner` is untouched and Publish keeps the cube's previous owner. The locale
  // is read only on request: InitDuplicate needs it to read the report's name, whereas Publish is
  // given a name locale by its caller.
  owner.found = true;
  static_cast<void>(user->GetOwnerName(owner.name.Receive()));
  if (FAILED(user->GetUserId(&owner.id))) owner.id = GUID_NULL;
  if (withLocale && FAILED(user->GetLocale(&owner.locale))) owner.locale = kDefaultUserLocale;
}

HRESULT ReadDataCounts(ICLYRReportInstance* reportInstance, int64_t& count1, int64_t& count2) {
  ComPtr<ICLYRReportData> data;
  if (const HRESULT hr = reportInstance->GetReportData(data.Receive()); FAILED(hr)) return hr;
  if (!data) return E_UNEXPECTED;
  ComPtr<ICLYRReportTable> table;
  if (const HRESULT hr = data->GetTable(table.Receive()); FAILED(hr)) return hr;
  if (!table) return E_POINTER;
  LONGLONG first = 0;
  LONGLONG second = 0;
  if (const HRESULT hr = table->GetRowCount(&first); FAILED(hr)) return hr;
  if (const HRESULT hr = table->GetColumnCount(&second); FAILED(hr)) return hr;
  // Both counts are handed over only after both reads have succeeded, so a failure never leaves
  // the caller with one new count.
  count1 = first;
  count2 = second;
  return S_OK;
}

HRESULT CopyReportStatistics(ICLYRReportInstance* reportInstance, const GUID& cubeId, bool strict,
                             ComPtr<ICLYRQueryStatistics>& copy) {
  // Cleared first, so every early return, strict or not, leaves the caller with null rather than
  // an older object.
  copy.Reset();
  ComPtr<ICLYRQueryStatistics> executed;
  // The object decides, not the code: a success code without statistics also lands here, and
  // strict mode turns it into E_UNEXPECTED so that the caller does not take it for success.
  if (const HRESULT hr = reportInstance->GetQueryStatistics(executed.Receive()); !executed) {
    if (strict) return FAILED(hr) ? hr : E_UNEXPECTED;
    CubeInstLog::Error("get_QueryStatistics failed with error %1, so no query statistics for cube %2", hr, cubeId);
    return S_OK;
  }
  ComPtr<ICLYRQueryStatistics> created;
  if (const HRESULT hr = ZrCOMShared::NewQueryStatisticsInstance(created.Receive()); !created) {
    if (strict) return E_UNEXPECTED;
    CubeInstLog::Error("Creating query statistics failed with error %1, so no query statistics for cube %2", hr,
                       cubeId);
    return S_OK;
  }
  HRESULT hr = S_OK;
  try {
    hr = DuplicateQueryStatistics(executed.Get(), created.Get());
  } catch (const ZrBase::Message& fault) {
    if (strict) return CodeOf(fault);
    CubeInstLog::Error("Error serializing query statistics with error %1, so no query statistics for cube %2",
                       fault.GetText(), cubeId);
    // The fault has been logged above, and S_OK keeps the next block from logging it a second
    // time.
    hr = S_OK;
  }
  if (hr != S_OK) {
    if (strict) return hr;
    CubeInstLog::Error("Duplicating querystatistics failed with error %1, so no query statistics for cube %2", hr,
                       cubeId);
  }
  // What the copy filled in is the cube's, also after a failed copy.
  copy = std::move(created);
  return S_OK;
}

HRESULT ReadExecutedReport(const PublishRequest& request, ExecutedReport& report) {
  ICLYRReportInstance* const reportInstance = request.reportInstance;
  LONGLONG bytes = 0;
  // The job id, the byte count, the definition ids and the name must each answer exactly S_OK;
  // even a positive code ends publishing here.
  if (const HRESULT hr = reportInstance->GetJobId(&report.jobId); hr != S_OK) return hr;
  if (const HRESULT hr = reportInstance->GetDataByteCount(&bytes); hr != S_OK) return hr;
  report.dataBytes = bytes;
  if (const HRESULT hr = GetDefinitionIds(reportInstance, &report.definitionId, &report.definitionVersionId);
      hr != S_OK) {
    return hr;
  }
  if (const HRESULT hr = GetCubeReportName(reportInstance, report.name, request.nameLocale); hr != S_OK) return hr;

  // The result can be dropped because without `strict` each path returns S_OK; a null `statistics`
  // is the only sign that there are none.
  CopyReportStatistics(reportInstance, request.cubeId, false, report.statistics);
  if ((request.options & kOptionNoPromptDetails) == 0) {
    report.promptDetails = ReadPromptDetails(reportInstance, request.cubeId);
  }
  // A cube without a related object is published all the same.
  static_cast<void>(FindRelatedObjectId(reportInstance, request.objectSource, &report.relatedObjectId));
  if (const HRESULT hr = ReadDataCounts(reportInstance, report.count1, report.count2); FAILED(hr)) return hr;
  // Unreadable flags count as 0, that is, as a persisted cube: the context is reset below and
  // Publish leaves `noPersist_` false.
  if (FAILED(reportInstance->GetReportFlags(&report.executionFlags))) report.executionFlags = 0;

  ComPtr<ICLYRSourceObject> source;
  ComPtr<ICLYRObjectContext> context;
  if (const HRESULT hr = ReadObjectContext(reportInstance, source, context); hr != S_OK) return hr;
  LONG mode = 0;
  if (const HRESULT hr = context->GetMode(&mode); FAILED(hr)) return hr;
  // This one test governs three steps below: preparing the context, deciding on multi-source and
  // resetting the context. In the no-conversion mode all three are skipped, but the definition is
  // still required.
  const bool convertible = mode != Value::kContextModeNoConversion;
  if (convertible) {
    if (const HRESULT hr = context->Prepare(); FAILED(hr)) return hr;
  }
  ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = reportInstance->GetReportDefinition(definition.Receive()); FAILED(hr)) return hr;
  if (!definition) return E_POINTER;

  // A cube that is multi-source stays so without a decision.
  if (convertible && (request.oldStatus & CubeInstStatus::kMultiSource) == 0) {
    // Publish only ever adds the multi-source bit to the old status, so a result left at false,
    // whether decided or skipped, does not clear a bit that was set.
    if (const HRESULT hr =
            DecideMultiSource(request, definition.Get(), source.Get(), context.Get(), report.multiSource);
        FAILED(hr)) {
      return hr;
    }
  }
  // The reset waits until the decision is made, since DecideMultiSource works with the same
  // context, and it is left out for a report flagged as not persisted.
  if (convertible && (report.executionFlags & ReportInstanceValue::kFlagNotPersisted) == 0) {
    if (const HRESULT hr = context->Reset(Value::kContextResetAll); FAILED(hr)) return hr;
  }
  if (const HRESULT hr = reportInstance->PrepareSwap(0); FAILED(hr)) return hr;

  // Read here rather than while the cube changes, so that no host failure
  // can stop the change half-way.
  if (const HRESULT hr = ReadDefinitionFlag(definition.Get(), report.definitionFlag); FAILED(hr)) return hr;
  ReadCubeOwner(reportInstance, report.owner, false);
  return S_OK;
}

}  // namespace CubePublish
