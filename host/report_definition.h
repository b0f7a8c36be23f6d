// A report definition: its object information, its kind, flag word, locales,
// state and template units, its name, description and folder. The object
// source loads definitions by id; report instances lead to theirs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CubeServer/include/host/report_definition.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace CubeHost {

// A forward declaration is enough, since the constructor and destructor that handle the ComPtr are
// defined in the source file, where the type is complete.
class LocaleList;

// Filled in by the creator and moved into the definition, which keeps it const. A value that must
// change after construction needs a guarded member of its own instead.
struct ReportDefinitionFields {
  ObjectInfoFields info;  // info.id: the definition id; info.versionId its version
  LONG kind = 0;
  LONG flagWord = 0;
  bool usesProjectLocales = true;
  std::vector<LONG> locales;
  LONG defaultLocale = 1033;
  bool localeDependent = false;
  ZrCOM::ComPtr<IUnknown> secondObject;
  LONG state = 0;
  LONG publishMode = 0;
  // The order is visible to callers: the pair at position 0 is template unit 1.
  std::vector<std::pair<LONG, ZrCOM::ComPtr<IUnknown>>> templateUnits;  // (type, unit)
  std::u16string definitionText;
  std::u16string description;
  std::u16string folder;
};

class ReportDefinition
    : public HostObject<ICLYRReportDefinition, ObjectInfoPart, ICLYRDefinitionInfo, ICLYRDefinitionKind> {
 public:
  ReportDefinition(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                   ReportDefinitionFields fields);

  HRESULT GetObjectInfo(ICLYRObjectInfo** info) override;
  HRESULT GetKind(LONG* kind) override;
  HRESULT GetSecondObject(IUnknown** object) override;
  HRESULT GetFlagWord(LONG* flags) override;
  HRESULT UsesProjectLocales(VARIANT_BOOL* project) override;
  HRESULT GetLocaleList(ICLYRLocaleList** list) override;
  HRESULT IsLocaleDependent(VARIANT_BOOL* dependent) override;
  HRESULT SetStoredDefinitionId(REFGUID id) override;
  HRESULT GetItemHolder(IUnknown** holder) override;
  HRESULT GetState(LONG* state) override;
  HRESULT GetPublishMode(LONG* mode) override;
  HRESULT GetTemplateUnitCount(LONG* count) override;
  HRESULT GetTemplateUnit(LONG index, IUnknown** unit) override;
  HRESULT GetTemplateUnitType(LONG index, LONG* type) override;
  HRESULT GetBaseDefinition(ICLYRReportDefinition** base) override;
  HRESULT GetDefinitionText(BSTR* text) override;
  HRESULT GetDescription(BSTR* description) override;
  HRESULT GetName(BSTR* name) override;
  HRESULT GetFolder(BSTR* folder) override;
  HRESULT GetDefinitionKind(LONG* kind) override;

  // This and StoredDefinitionId are for host code: they bypass the call switch and only take the
  // lock.
  void SetBaseDefinition(ReportDefinition* base);
  GUID StoredDefinitionId() const;

  // FindInterface answers this id with a pointer to the IdentityInterface base, so code that casts
  // the result back must start from that same interface.
  static constexpr IID kIdentity = ZrCOM::MakeGuid("B7A4E2C0-19D6-4F53-8C3E-5A0F9D7B1E62");
  using IdentityInterface = ICLYRReportDefinition;

 protected:
  // Protected, so outside code cannot delete a definition directly or place one on the stack.
  ~ReportDefinition() override;
  IUnknown* FindInterface(REFIID riid) override;

 private:
  const ReportDefinitionFields fields_;
  // Set once in the constructor and then only read, so it needs no lock.
  ZrCOM::ComPtr<LocaleList> locales_;
  // Guards the two members below. It is mutable so that the const StoredDefinitionId can lock it.
  mutable std::mutex mutex_;
  GUID storedDefinitionId_{};
  // Null until SetBaseDefinition is called, and null again if that is given null.
  ZrCOM::ComPtr<ReportDefinition> base_;
};

}  // namespace CubeHost
