/*
 * Represents the project: its locales, connections, settings and the ids it knows by type. The
 * constructor builds the helper objects once from the given fields, and the getters hand out those
 * same objects on each call. The settings are the exception, as they are fetched from the host
 * state when asked for. Id and name live in the inherited information part.
 */
#include "host/project_object.h"

#include "host/host_answers.h"
#include "host/locale_list.h"
#include "host/object_collection.h"
#include "host/project_settings.h"

namespace CubeHost {

using I = ICLYRProjectObject;

ProjectObject::ProjectObject(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                             ProjectFields fields)
    : objectIds_(std::move(fields.objectIds)), localeMode_(fields.localeMode) {
  // calls, state and the remaining fields are copied or read from here on; only the last line of
  // the constructor may move calls and state away.
  locales_ = MakeHostObject<LocaleList>(calls, fields.locales, fields.defaultLocale);
  ObjectInfoFields reference;
  // Apart from its id the reference keeps the default field values, so its name is empty.
  reference.id = fields.connectionReferenceId;
  connectionReference_ = ZrCOM::ComPtr<IUnknown>(MakeHostObject<InfoObject>(calls, state, reference)->Unknown());
  std::vector<ZrCOM::ComPtr<IUnknown>> items;
  for (const GUID& id : fields.connectionIds) {
    ObjectInfoFields connection;
    connection.id = id;
    items.emplace_back(MakeHostObject<InfoObject>(calls, state, connection)->Unknown());
  }
  // The order of connectionIds is kept, and the collection counts from 1: the first id is item 1.
  connections_ = ZrCOM::ComPtr<ICLYRObjectCollection>(MakeHostObject<ObjectCollection>(calls, std::move(items)).Get());
  locale_ = MakeHostObject<ProjectLocale>(calls, fields.projectLocale);
  InitObjectInfo(std::move(calls), std::move(state), std::move(fields.info));
}

ProjectObject::~ProjectObject() = default;

HRESULT ProjectObject::GetObjectIdOfType(LONG type, GUID* id, SHORT* found) {
  HostCallOutcome call = calls_->Enter<I, 36>(HostArgs(type));
  if (call.Fails()) return call.code;
  if (id == nullptr || found == nullptr) return E_POINTER;
  // A type without an entry is not an error: the caller gets S_OK with GUID_NULL and
  // VARIANT_FALSE, so it has to look at found.
  const auto entry = objectIds_.find(type);
  *id = entry == objectIds_.end() ? GUID_NULL : entry->second;
  *found = entry == objectIds_.end() ? VARIANT_FALSE : VARIANT_TRUE;
  return call.Answer(S_OK);
}

HRESULT ProjectObject::GetLocaleList(ICLYRLocaleList** list) {
  return AnswerObject<I, 58, ICLYRLocaleList>(*calls_, list, locales_.Get());
}

// Reads the current id of the information part, so it follows a LoadObject.
HRESULT ProjectObject::GetProjectId(GUID* id) { return AnswerValue<I, kUnpositionedBase + 0>(*calls_, id, ObjectId()); }

HRESULT ProjectObject::GetConnectionReference(IUnknown** reference) {
  return AnswerObject<I, kUnpositionedBase + 1>(*calls_, reference, connectionReference_.Get());
}

HRESULT ProjectObject::GetDatabaseConnections(ICLYRObjectCollection** connections) {
  return AnswerObject<I, kUnpositionedBase + 2>(*calls_, connections, connections_.Get());
}

HRESULT ProjectObject::GetLocaleObject(IUnknown** locale) {
  return AnswerObject<I, kUnpositionedBase + 3>(*calls_, locale, static_cast<IUnknown*>(locale_.Get()));
}

HRESULT ProjectObject::GetSettings(ICLYRProjectSettings** settings) {
  // The only getter here that needs the host state, and so the only one that fails when it is
  // gone.
  auto state = state_.lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<I, kUnpositionedBase + 4, ICLYRProjectSettings>(*calls_, settings, state->settings.Get());
}

HRESULT ProjectObject::GetLocaleMode(LONG* mode) {
  // Entered under ICLYRProjectLocaleMode, not I, so its position 0 does not collide with that of
  // GetProjectId.
  return AnswerValue<ICLYRProjectLocaleMode, kUnpositionedBase + 0>(*calls_, mode, localeMode_);
}

}  // namespace CubeHost
