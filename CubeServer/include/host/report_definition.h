// The host's report definition, its name-and-folder interface, its kind
// interface, and the two objects of a report that stands on two objects.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct ICLYRLocaleList;
struct ICLYRObjectInfo;

namespace DefinitionValue {
inline constexpr LONG kFlag100 = 0x100;      // bit of operation 39
inline constexpr LONG kKindItemList = 12;    // operation 26
inline constexpr LONG kStateInvalid = 2;     // operation 96
}  // namespace DefinitionValue

struct ICLYRReportDefinition : IUnknown {
  COM_INTERFACE_IID(ICLYRReportDefinition, "58BE708C-8B7A-4C1F-8F53-C931B6F013EC");
  static constexpr std::string_view kName = "ICLYRReportDefinition";

  // S_OK with null when the definition has no object information.
  virtual HRESULT GetObjectInfo(ICLYRObjectInfo** info) = 0;                  // 7
  virtual HRESULT GetKind(LONG* kind) = 0;                                    // 26
  // S_OK with null when the definition has no second object.
  virtual HRESULT GetSecondObject(IUnknown** object) = 0;                     // 35
  virtual HRESULT GetFlagWord(LONG* flags) = 0;                               // 39
  // True: the project's locale list applies, else the definition's own.
  virtual HRESULT UsesProjectLocales(VARIANT_BOOL* project) = 0;              // 56
  virtual HRESULT GetLocaleList(ICLYRLocaleList** list) = 0;                  // 58
  virtual HRESULT IsLocaleDependent(VARIANT_BOOL* dependent) = 0;             // 59
  virtual HRESULT SetStoredDefinitionId(REFGUID id) = 0;                      // 73
  // An object whose operation 3 gives the item collection (kind 12 only).
  virtual HRESULT GetItemHolder(IUnknown** holder) = 0;                       // 74
  virtual HRESULT GetState(LONG* state) = 0;                                  // 96
  virtual HRESULT GetPublishMode(LONG* mode) = 0;                             // unpositioned
  virtual HRESULT GetTemplateUnitCount(LONG* count) = 0;                      // unpositioned
  // Index from 1.
  virtual HRESULT GetTemplateUnit(LONG index, IUnknown** unit) = 0;          // unpositioned
  virtual HRESULT GetTemplateUnitType(LONG index, LONG* type) = 0;           // unpositioned
  // S_OK with null when there is none.
  virtual HRESULT GetBaseDefinition(ICLYRReportDefinition** base) = 0;       // unpositioned
  virtual HRESULT GetDefinitionText(BSTR* text) = 0;                         // unpositioned

  static constexpr HostOperation kOperations[] = {
      {7, "GetObjectInfo"},
      {26, "GetKind"},
      {35, "GetSecondObject"},
      {39, "GetFlagWord"},
      {56, "UsesProjectLocales"},
      {58, "GetLocaleList"},
      {59, "IsLocaleDependent"},
      {73, "SetStoredDefinitionId"},
      {74, "GetItemHolder"},
      {96, "GetState"},
      {kUnpositionedBase + 0, "GetPublishMode", false},
      {kUnpositionedBase + 1, "GetTemplateUnitCount", false},
      {kUnpositionedBase + 2, "GetTemplateUnit", false},
      {kUnpositionedBase + 3, "GetTemplateUnitType", false},
      {kUnpositionedBase + 4, "GetBaseDefinition", false},
      {kUnpositionedBase + 5, "GetDefinitionText", false},
  };
};

// Name, description and folder of a definition.
struct ICLYRDefinitionInfo : IUnknown {
  COM_INTERFACE_IID(ICLYRDefinitionInfo, "C485840D-C759-48FC-B1E5-A8AF0BCBA3E9");
  static constexpr std::string_view kName = "ICLYRDefinitionInfo";

  virtual HRESULT GetDescription(BSTR* description) = 0;  // 10
  virtual HRESULT GetName(BSTR* name) = 0;                // 16
  virtual HRESULT GetFolder(BSTR* folder) = 0;            // 18

  static constexpr HostOperation kOperations[] = {
      {10, "GetDescription"},
      {16, "GetName"},
      {18, "GetFolder"},
  };
};

// The kind of a definition (the same value as ICLYRReportDefinition::GetKind).
struct ICLYRDefinitionKind : IUnknown {
  COM_INTERFACE_IID(ICLYRDefinitionKind, "5C97AAE2-4207-42D3-A547-08AE41027A08");
  static constexpr std::string_view kName = "ICLYRDefinitionKind";

  virtual HRESULT GetDefinitionKind(LONG* kind) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetDefinitionKind", false},
  };
};

// The first and the second object of a two-object report; each leads to an
// object with names.
struct ICLYRReportFirstObject : IUnknown {
  COM_INTERFACE_IID(ICLYRReportFirstObject, "49E06ED1-47D0-4DF2-AFAE-A13DC994A499");
  static constexpr std::string_view kName = "ICLYRReportFirstObject";

  virtual HRESULT GetNamedObject(ICLYRObjectInfo** object) = 0;  // 4

  static constexpr HostOperation kOperations[] = {
      {4, "GetNamedObject"},
  };
};

struct ICLYRReportSecondObject : IUnknown {
  COM_INTERFACE_IID(ICLYRReportSecondObject, "5E579AE8-5827-4943-8FB5-B997247DE272");
  static constexpr std::string_view kName = "ICLYRReportSecondObject";

  virtual HRESULT GetNamedObject(ICLYRObjectInfo** object) = 0;  // 4

  static constexpr HostOperation kOperations[] = {
      {4, "GetNamedObject"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRReportDefinition::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDefinitionInfo::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDefinitionKind::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportFirstObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportSecondObject::kOperations));
