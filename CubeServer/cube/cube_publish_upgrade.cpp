// Whether a published cube becomes multi-source, and the conversion of the
// report's definition when the cube's definition carries flag 0x100 and the
// project's system version allows it.
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/cube/cube_publish_multi_source.h"
#include "CubeServer/cube/cube_publish_read.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/status_codes.h"

namespace CubePublish {
namespace {

using ZrCOM::ComPtr;

// The report's own steps before its definition is converted.
HRESULT PrepareConversion(ICLYRReportInstance* reportInstance, ICLYRReportDefinition* definition) {
  // The definition's second object is resolved first, so a definition without one fails with
  // E_NOINTERFACE before the report instance is asked to do anything.
  ComPtr<IUnknown> second;
  if (const HRESULT hr = definition->GetSecondObject(second.Receive()); FAILED(hr)) return hr;
  ComPtr<ICLYRObjectInfo> secondInfo;
  if (!second || FAILED(second.As(&secondInfo)) || !secondInfo) return E_NOINTERFACE;
  GUID secondId{};
  if (const HRESULT hr = secondInfo->GetObjectId(&secondId); FAILED(hr)) return hr;
  ComPtr<IUnknown> object;
  LONG value = 0;
  ZrCOM::Bstr text;
  // The instance supplies the object, number and text that ApplyConversion takes back together
  // with the second object's id. CompleteConversion runs only after both calls succeeded.
  if (const HRESULT hr = reportInstance->GetConversionValues(object.Receive(), &value, text.Receive()); FAILED(hr)) {
    return hr;
  }
  if (const HRESULT hr = reportInstance->ApplyConversion(secondId, object.Get(), value, text.Get()); FAILED(hr)) {
    return hr;
  }
  return reportInstance->CompleteConversion();
}

// Converts the definition; `multiSource` is set when the cube is
// multi-source afterwards.
HRESULT ConvertDefinition(const PublishRequest& request, ICLYRReportDefinition* definition, ICLYRSourceObject* source,
                          ICLYRObjectContext* context, bool& multiSource) {
  ICLYRReportInstance* const reportInstance = request.reportInstance;
  // The report's own steps come before the definition is converted; when one fails, the definition
  // is not converted and `multiSource` keeps the false set by DecideMultiSource.
  if (const HRESULT hr = PrepareConversion(reportInstance, definition); FAILED(hr)) return hr;
  ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
  if (!info) return E_NOINTERFACE;
  ComPtr<ICLYRObjectInfo> converted;
  // The result is kept because its success codes differ: S_OK leads to saving and binding below,
  // while another success such as S_FALSE skips both and still ends as multi-source.
  const HRESULT conversion = ZrCOMShared::ConvertToMultiSourceCube(info.Get(), converted.Receive(), context);
  if (FAILED(conversion)) {
    CubeInstLog::Raise(KPL_UPDATE_CUBE_FAILED, request.cubeId);
    return conversion;
  }
  if (conversion == S_OK) {
    // The context's objects are saved before the source is bound to the converted definition, so a
    // failed save leaves the binding as it was.
    if (FAILED(context->SaveObjects(PublishHostValue::kSaveConvertedDefinition))) {
      return CubeInstLog::Raise(KPL_SAVE_CUBE_FAILED, request.cubeId);
    }
    ComPtr<ICLYRDefinitionBinder> binder;
    if (FAILED(ComPtr<ICLYRSourceObject>(source).As(&binder)) || !binder) return E_NOINTERFACE;
    ComPtr<ICLYRDefinitionInfo> convertedDefinition;
    if (!converted || FAILED(converted.As(&convertedDefinition)) || !convertedDefinition) return E_NOINTERFACE;
    LONG bound = 0;
    if (const HRESULT hr = binder->BindDefinition(convertedDefinition.Get(), &bound); FAILED(hr)) return hr;
    // Runs only after the binding succeeded. A failure here is returned with `multiSource` still
    // false, although the converted definition has already been saved.
    if (const HRESULT hr = ZrCOMShared::InitTableStateInfoMap(reportInstance); FAILED(hr)) return hr;
  }
  multiSource = true;
  return S_OK;
}

// The definition's cube-upgrade tuning decides; a failed read counts as 0.
HRESULT DecideByTuning(const PublishRequest& request, ICLYRReportDefinition* definition, bool& multiSource) {
  ComPtr<ICLYRObjectInfo> info;
  if (FAILED(ComPtr<ICLYRReportDefinition>(definition).As(&info)) || !info) return E_NOINTERFACE;
  GUID definitionId{};
  if (const HRESULT hr = info->GetObjectId(&definitionId); FAILED(hr)) return hr;
  LONG value = 0;
  // Without an object source only the definition's own setting is read, and the id serves just for
  // the trace line below.
  if (FAILED(CheckCubeUpgradeTuningProperty(nullptr, definition, definitionId, nullptr, &value))) {
    CubeInstLog::Trace("Unable to check tuning property for cube defn Id %1. Treat property as unset", definitionId);
    value = 0;
  }
  // A setting of -1 takes the request's default, 1 gives true, and any other value, such as 0 or
  // 2, gives false.
  multiSource = value == kTuningSettingNotSet ? request.multiSourceDefault : value == 1;
  return S_OK;
}

}  // namespace

// Picks one of two ways by flag 0x100 in the request's old status. Without the flag the tuning
// setting decides and nothing is converted. With it, the system version and the definition's
// present state decide whether a conversion is needed at all.
HRESULT DecideMultiSource(const PublishRequest& request, ICLYRReportDefinition* definition, ICLYRSourceObject* source,
                          ICLYRObjectContext* context, bool& multiSource) {
  multiSource = false;
  if ((request.oldStatus & CubeInstStatus::kDefinitionFlag100) == 0) {
    return DecideByTuning(request, definition, multiSource);
  }
  bool system40 = false;
  if (const HRESULT hr = CubeDefinition::IsSystemVersion40(request.reportInstance, &system40); FAILED(hr)) return hr;
  // A project below the required system version is no error: the cube just stays single-source.
  if (!system40) return S_OK;
  // A definition that is already multi-source needs no second conversion, so the answer is given
  // without changing the report or saving anything.
  if (CubeDefinition::IsMultiSourceCube(definition)) {
    multiSource = true;
    return S_OK;
  }
  return ConvertDefinition(request, definition, source, context, multiSource);
}

}  // namespace CubePublish
