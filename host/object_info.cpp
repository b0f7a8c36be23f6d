/*
 * Answers an object's information from one record of fields, which InitObjectInfo fills and
 * infoMutex_ guards from then on. InitObjectInfo must come first, because the answers go through
 * the call switch it stores. Names and property sets are objects of their own, made at once or at
 * the first request. Saving and loading carry just five of the fields, in one fixed order that
 * both sides must keep.
 */
#include "host/object_info.h"

#include "host/host_answers.h"
#include "host/names.h"
#include "host/object_source.h"
#include "host/property_sets.h"
#include "host/stream_items.h"

namespace CubeHost {

using I = ICLYRObjectInfo;

// Constructor and destructor are defined here because the header only declares Names and
// PropertySets, while the ComPtr members need the complete types to release them.
ObjectInfoPart::ObjectInfoPart() = default;
ObjectInfoPart::~ObjectInfoPart() = default;

// Takes no lock, so it has to finish before another thread can reach the object.
void ObjectInfoPart::InitObjectInfo(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                                    ObjectInfoFields fields, Parts parts) {
  calls_ = std::move(calls);
  state_ = std::move(state);
  if (parts == Parts::kMadeNow) {
    names_ = MakeHostObject<Names>(calls_, fields.name, fields.localeNames);
    properties_ = MakeHostObject<PropertySets>(calls_);
  }
  // Moved last: Names above still reads the name and the locale names out of `fields`.
  info_ = std::move(fields);
}

// The reference stays good after the lock is gone, since properties_ is not reset once made,
// unlike names_, which a load drops.
PropertySets& ObjectInfoPart::Properties() const {
  std::lock_guard lock(infoMutex_);
  if (!properties_) properties_ = MakeHostObject<PropertySets>(calls_);
  return *properties_.Get();
}

GUID ObjectInfoPart::ObjectId() const {
  std::lock_guard lock(infoMutex_);
  return info_.id;
}

GUID ObjectInfoPart::VersionId() const {
  std::lock_guard lock(infoMutex_);
  return info_.versionId;
}

std::u16string ObjectInfoPart::ObjectName() const {
  std::lock_guard lock(infoMutex_);
  return info_.name;
}

HRESULT ObjectInfoPart::SetVersionId(REFGUID id) {
  // The mutex goes to StoreValue instead of being locked here. A std::mutex must not be locked
  // twice by one thread, so don't add a lock without checking StoreValue.
  return StoreValue<I, 7>(*calls_, infoMutex_, info_.versionId, id, HostArgs(id));
}

HRESULT ObjectInfoPart::GetOwnerId(GUID* id) {
  std::lock_guard lock(infoMutex_);
  return AnswerValue<I, 9>(*calls_, id, info_.ownerId);
}

HRESULT ObjectInfoPart::GetSecondText(BSTR* text) {
  std::u16string value;
  {
    // The text is copied out so that AnswerText runs without the lock.
    std::lock_guard lock(infoMutex_);
    value = info_.secondText;
  }
  return AnswerText<I, 16>(*calls_, text, value);
}

HRESULT ObjectInfoPart::GetObjectId(GUID* id) { return AnswerValue<I, 20>(*calls_, id, ObjectId()); }

HRESULT ObjectInfoPart::GetObjectName(BSTR* name) { return AnswerText<I, 22>(*calls_, name, ObjectName()); }

// Answers the same field as GetVersionId, under call number 24 instead of 36, so SetVersionId
// changes both answers.
HRESULT ObjectInfoPart::GetStoredVersionId(GUID* id) { return AnswerValue<I, 24>(*calls_, id, VersionId()); }

HRESULT ObjectInfoPart::GetParent(IUnknown** parent) {
  ZrCOM::ComPtr<IUnknown> value;
  {
    std::lock_guard lock(infoMutex_);
    // The copied ComPtr holds a reference of its own while AnswerObject runs outside the lock.
    value = info_.parent;
  }
  return AnswerObject<I, 25>(*calls_, parent, value.Get());
}

HRESULT ObjectInfoPart::GetPropertySets(ICLYRPropertySets** sets) {
  return AnswerObject<I, 29, ICLYRPropertySets>(*calls_, sets, &Properties());
}

namespace {
// The link is weak, so an object doesn't keep the host state alive. Once the state is gone the
// source is null; otherwise the returned pointer holds its own reference and may outlast the
// locked state.
ZrCOM::ComPtr<ObjectSource> SourceOf(const std::weak_ptr<HostState>& link) {
  auto state = link.lock();
  return state ? state->objectSource : ZrCOM::ComPtr<ObjectSource>();
}
}  // namespace

HRESULT ObjectInfoPart::GetObjectSource(ICLYRObjectSource** source) {
  auto value = SourceOf(state_);
  return AnswerObject<I, 30, ICLYRObjectSource>(*calls_, source, value.Get());
}

HRESULT ObjectInfoPart::GetVersionId(GUID* id) { return AnswerValue<I, 36>(*calls_, id, VersionId()); }

HRESULT ObjectInfoPart::GetOwner(IUnknown** owner) {
  ZrCOM::ComPtr<IUnknown> value;
  {
    std::lock_guard lock(infoMutex_);
    value = info_.owner;
  }
  return AnswerObject<I, 37>(*calls_, owner, value.Get());
}

// Saved: id, version id, owner id, object type, name.
HRESULT ObjectInfoPart::SaveObject(ICLYRWriteBlockStream* stream, LONG reserved, LONG flags, IUnknown* session) {
  HostCallOutcome call = calls_->Enter<I, 78>(HostArgs(stream, reserved, flags, session));
  if (call.Fails()) return call.code;
  if (stream == nullptr) return E_POINTER;
  GUID id{}, versionId{}, ownerId{};
  LONG objectType = 0;
  ZrCOM::Bstr name;  // null for an empty name, which saves as the empty text
  {
    // One lock covers the whole snapshot, so a load or SetVersionId on another thread can't mix
    // old and new fields. The stream calls then run without the lock.
    std::lock_guard lock(infoMutex_);
    id = info_.id;
    versionId = info_.versionId;
    ownerId = info_.ownerId;
    objectType = info_.objectType;
    if (!info_.name.empty()) name = ZrCOM::Bstr(info_.name);
  }
  // The first failure skips the remaining writes and is returned as it is; what was written before
  // it is not taken back here.
  HRESULT hr = stream->WriteGUID(&id);
  if (SUCCEEDED(hr)) hr = stream->WriteGUID(&versionId);
  if (SUCCEEDED(hr)) hr = stream->WriteGUID(&ownerId);
  if (SUCCEEDED(hr)) hr = stream->WriteInt(objectType);
  if (SUCCEEDED(hr)) hr = stream->WriteString(name.Get());
  return FAILED(hr) ? hr : call.Answer(S_OK);
}

HRESULT ObjectInfoPart::LoadObject(ICLYRReadBlockStream* stream, LONG locale) {
  HostCallOutcome call = calls_->Enter<I, 79>(HostArgs(stream, locale));
  if (call.Fails()) return call.code;
  if (stream == nullptr) return E_POINTER;
  // Everything is read into locals first. If ReadInt fails after the three ids were read, info_
  // still holds the old ids, type and name.
  GUID id{};
  GUID versionId{};
  GUID ownerId{};
  LONG objectType = 0;
  std::u16string name;
  HRESULT hr = stream->ReadGUID(&id);
  if (SUCCEEDED(hr)) hr = stream->ReadGUID(&versionId);
  if (SUCCEEDED(hr)) hr = stream->ReadGUID(&ownerId);
  if (SUCCEEDED(hr)) hr = stream->ReadInt(&objectType);
  if (SUCCEEDED(hr)) hr = ReadText(stream, name);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(infoMutex_);
  info_.id = id;
  info_.versionId = versionId;
  info_.ownerId = ownerId;
  info_.objectType = objectType;
  info_.name = std::move(name);
  // Locale names are not part of the saved form, so the old ones are dropped and each locale gets
  // the loaded name.
  info_.localeNames.clear();
  names_.Reset();  // made again from the loaded name when asked for
  return call.Answer(S_OK);
}

HRESULT ObjectInfoPart::GetDefinitionFlag(SHORT* flag) {
  std::lock_guard lock(infoMutex_);
  return AnswerValue<I, 80>(*calls_, flag, info_.definitionFlag);
}

HRESULT ObjectInfoPart::GetNames(ICLYRNames** names) {
  ZrCOM::ComPtr<Names> value;
  {
    std::lock_guard lock(infoMutex_);
    // Names copies the name when it is made, so one handed out before a load keeps telling the old
    // name.
    if (!names_) names_ = MakeHostObject<Names>(calls_, info_.name, info_.localeNames);
    // This second reference keeps the object alive if a load resets names_ before AnswerObject is
    // done.
    value = names_;
  }
  return AnswerObject<I, 87, ICLYRNames>(*calls_, names, value.Get());
}

HRESULT ObjectInfoPart::GetSubtype(LONG* subtype) {
  std::lock_guard lock(infoMutex_);
  // From here on the call numbers are offsets from kUnpositionedBase, 0 to 3; each must stay
  // distinct, as it identifies the call to the switch.
  return AnswerValue<I, kUnpositionedBase + 0>(*calls_, subtype, info_.subtype);
}

HRESULT ObjectInfoPart::GetPersonalisationFlag(LONG* flag) {
  std::lock_guard lock(infoMutex_);
  return AnswerValue<I, kUnpositionedBase + 1>(*calls_, flag, info_.personalisationFlag);
}

HRESULT ObjectInfoPart::GetObjectType(LONG* type) {
  std::lock_guard lock(infoMutex_);
  return AnswerValue<I, kUnpositionedBase + 2>(*calls_, type, info_.objectType);
}

// Gives the same source as GetObjectSource, under a call number of its own.
HRESULT ObjectInfoPart::GetLoadingSource(ICLYRObjectSource** source) {
  auto value = SourceOf(state_);
  return AnswerObject<I, kUnpositionedBase + 3, ICLYRObjectSource>(*calls_, source, value.Get());
}

}  // namespace CubeHost
