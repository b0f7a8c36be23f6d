// The search for the object the metadata relates to a cube's definition.
#include "CubeServer/cube/cube_publish.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "platform/com/com_ptr.h"

namespace CubePublish {

using ZrCOM::ComPtr;
namespace Value = PublishHostValue;

// Runs the search object stored in the project, narrowed to the report definition's id, and hands
// back the id of the first hit. The output is cleared first, so every failure after that point
// leaves GUID_NULL there.
HRESULT FindRelatedObjectId(ICLYRReportInstance* reportInstance, ICLYRObjectSource* objectSource,
                            GUID* relatedObjectId) {
  if (relatedObjectId == nullptr) return E_POINTER;
  *relatedObjectId = GUID_NULL;
  if (reportInstance == nullptr || objectSource == nullptr) return E_INVALIDARG;

  ComPtr<ICLYRProjectObject> project;
  if (const HRESULT hr = objectSource->GetProjectObject(project.Receive()); FAILED(hr)) return hr;
  if (!project) return E_POINTER;
  GUID searchId{};
  SHORT found = 0;
  if (const HRESULT hr = project->GetObjectIdOfType(Value::kRelatedObjectSearch, &searchId, &found); FAILED(hr)) {
    return hr;
  }

  ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = reportInstance->GetReportDefinition(definition.Receive()); FAILED(hr)) return hr;
  if (!definition) return kReportDefinitionMissing;
  ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
  if (!info) return kReportDefinitionMissing;
  GUID definitionId{};
  if (const HRESULT hr = info->GetObjectId(&definitionId); FAILED(hr)) return hr;

  // The same user session serves both to load the search object and to run it.
  ComPtr<IUnknown> session;
  if (const HRESULT hr = reportInstance->GetUserSession(session.Receive()); FAILED(hr)) return hr;

  ComPtr<IUnknown> searchObject;
  if (const HRESULT hr = objectSource->LoadObject(searchId, ObjectType::kSearch, Value::kSearchLoadFlags, session.Get(),
                                                  0, 0, searchObject.Receive());
      FAILED(hr)) {
    return hr;
  }
  ComPtr<ICLYRSearchObject> search;
  // A load that succeeds but gives no object, or an object without the search interface, ends here
  // with E_POINTER.
  if (!searchObject || FAILED(searchObject.As(&search)) || !search) return E_POINTER;
  ComPtr<ICLYRSearchList> list;
  if (const HRESULT hr = search->GetSearchList(list.Receive()); FAILED(hr)) return hr;
  if (!list) return E_POINTER;
  // The criterion has to be on the list before Run, because it limits the search to this one
  // definition.
  if (const HRESULT hr = list->AddCriterion(definitionId, Value::kSearchCriterionDefinition); FAILED(hr)) return hr;
  if (const HRESULT hr = list->Run(Value::kSearchRunKind, session.Get()); FAILED(hr)) return hr;
  LONG count = 0;
  if (const HRESULT hr = list->GetCount(&count); FAILED(hr)) return hr;
  // No hit is a success: the caller gets S_OK with GUID_NULL and must test the id, not only the
  // result.
  if (count <= 0) return S_OK;

  ComPtr<ICLYRSearchItem> item;
  // Items are counted from 1, and the test above guarantees that item 1 exists. With a count of 3,
  // items 2 and 3 are ignored.
  if (FAILED(list->GetItem(1, item.Receive())) || !item) return E_FAIL;
  ComPtr<IUnknown> member;
  if (FAILED(item->GetMember(Value::kSearchMemberType, member.Receive())) || !member) return E_FAIL;
  ComPtr<ICLYRObjectInfo> memberInfo;
  if (FAILED(member.As(&memberInfo)) || !memberInfo) return E_FAIL;
  // Read into a local first, so that a failed read cannot leave a partial id in the caller's
  // variable.
  GUID id{};
  if (const HRESULT hr = memberInfo->GetObjectId(&id); FAILED(hr)) return hr;
  *relatedObjectId = id;
  return S_OK;
}

}  // namespace CubePublish
