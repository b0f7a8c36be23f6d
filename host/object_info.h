// The object-information part of a metadata object: its ids, names, version,
// owner and property sets. A host class lists ObjectInfoPart among the
// entries of its HostObject and calls InitObjectInfo in its constructor.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CubeServer/include/host/object_info.h"
#include "host/host_call_switch.h"
#include "host/host_state.h"
#include "platform/com/com_ptr.h"

namespace CubeHost {

class Names;
class PropertySets;

struct ObjectInfoFields {
  GUID id{};
  GUID versionId{};
  GUID ownerId{};
  std::u16string name;
  std::u16string secondText;
  // Display names by locale; other locales get `name`.
  std::map<LONG, std::u16string> localeNames;
  SHORT definitionFlag = 0;
  LONG subtype = 0;
  LONG personalisationFlag = 1;  // 0 means personalised
  LONG objectType = 0;
  ZrCOM::ComPtr<IUnknown> parent;
  ZrCOM::ComPtr<IUnknown> owner;
};

class ObjectInfoPart : public ICLYRObjectInfo {
 public:
  HRESULT SetVersionId(REFGUID id) override;
  HRESULT GetOwnerId(GUID* id) override;
  HRESULT GetSecondText(BSTR* text) override;
  HRESULT GetObjectId(GUID* id) override;
  HRESULT GetObjectName(BSTR* name) override;
  HRESULT GetStoredVersionId(GUID* id) override;
  HRESULT GetParent(IUnknown** parent) override;
  HRESULT GetPropertySets(ICLYRPropertySets** sets) override;
  HRESULT GetObjectSource(ICLYRObjectSource** source) override;
  HRESULT GetVersionId(GUID* id) override;
  HRESULT GetOwner(IUnknown** owner) override;
  HRESULT SaveObject(ICLYRWriteBlockStream* stream, LONG reserved, LONG flags, IUnknown* session) override;
  HRESULT LoadObject(ICLYRReadBlockStream* stream, LONG locale) override;
  HRESULT GetDefinitionFlag(SHORT* flag) override;
  HRESULT GetNames(ICLYRNames** names) override;
  HRESULT GetSubtype(LONG* subtype) override;
  HRESULT GetPersonalisationFlag(LONG* flag) override;
  HRESULT GetObjectType(LONG* type) override;
  HRESULT GetLoadingSource(ICLYRObjectSource** source) override;

  // For the host and tests, without a host call.
  GUID ObjectId() const;
  GUID VersionId() const;
  std::u16string ObjectName() const;
  PropertySets& Properties() const;

 protected:
  ObjectInfoPart();
  ~ObjectInfoPart();
  // Objects of requests and responses, made by the thousand, make their names
  // and property sets only when asked for.
  enum class Parts { kMadeNow, kMadeWhenAsked };
  void InitObjectInfo(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state, ObjectInfoFields fields,
                      Parts parts = Parts::kMadeNow);

  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;

 private:
  mutable std::mutex infoMutex_;
  ObjectInfoFields info_;
  // Null until asked for when so made, and names again after a load.
  ZrCOM::ComPtr<Names> names_;
  mutable ZrCOM::ComPtr<PropertySets> properties_;
};

}  // namespace CubeHost
