// Host objects that publishing reaches besides the report instance, its
// definition and its statistics: the report's source object and object
// context, the binder that puts a converted definition into the report, the
// definition holder and saver of the report, the item collection of an
// item-list definition, and the search objects that find a cube's related
// object. Interfaces whose id the host does not publish carry ids of our own.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

struct ICLYRDefinitionInfo;
struct ICLYRItem;
struct ICLYRItemCollection;
struct ICLYRObjectContext;
struct ICLYRSearchItem;
struct ICLYRSearchList;
struct ICLYRPropertySets;

// The interface a definition's parent is handed to the saver as.
inline constexpr IID kDefinitionParentIid = ZrCOM::MakeGuid("2406B75E-2086-4A7D-AB68-46810680ED4B");

namespace PublishHostValue {
inline constexpr LONG kContextModeNoConversion = 1;         // ICLYRObjectContext::GetMode
inline constexpr LONG kContextResetAll = -1;                // ICLYRObjectContext::Reset
inline constexpr LONG kSaveConvertedDefinition = 0x100000;  // ICLYRObjectContext::SaveObjects
inline constexpr LONG kHolderModeSaveAround = 1;            // ICLYRDefinitionHolder::GetHolderMode
inline constexpr LONG kSaveModeBefore = 2;                  // ICLYRReportInstance::SetDefinitionSaveMode
inline constexpr LONG kSaveModeAfter = 1;
inline constexpr LONG kSaverFlags = 0x20;              // ICLYRDefinitionSaver::SaveCubeDefinition
inline constexpr LONG kAfterDefinitionSave = 0x10;     // ICLYRReportInstance::AfterDefinitionSave
inline constexpr LONG kRelatedObjectSearch = 20;       // ICLYRProjectObject::GetObjectIdOfType
inline constexpr LONG kSearchCriterionDefinition = 3;  // ICLYRSearchList::AddCriterion
inline constexpr LONG kSearchRunKind = 8;              // ICLYRSearchList::Run
inline constexpr LONG kSearchMemberType = 51;          // ICLYRSearchItem::GetMember
inline constexpr LONG kSearchLoadFlags = 0x7F;         // ICLYRObjectSource::LoadObject
}  // namespace PublishHostValue

// The source object of a report instance (its operation 4).
struct ICLYRSourceObject : IUnknown {
  COM_INTERFACE_IID(ICLYRSourceObject, "12463137-75D8-4548-A8D0-E89EBD34DA37");
  static constexpr std::string_view kName = "ICLYRSourceObject";

  virtual HRESULT GetObjectContext(ICLYRObjectContext** context) = 0;  // 18

  static constexpr HostOperation kOperations[] = {
      {18, "GetObjectContext"},
  };
};

// The object context of a report: where its definition objects live.
struct ICLYRObjectContext : IUnknown {
  COM_INTERFACE_IID(ICLYRObjectContext, "86D4D4CE-D69E-4A99-BC2D-C8AEC8C8C10A");
  static constexpr std::string_view kName = "ICLYRObjectContext";

  // Saves the context's changed objects to the metadata.
  virtual HRESULT SaveObjects(LONG flags) = 0;  // 10
  virtual HRESULT Reset(LONG value) = 0;        // 15
  // 1: the report's definition is not to be converted, nor the context reset.
  virtual HRESULT GetMode(LONG* mode) = 0;  // 16
  virtual HRESULT Prepare() = 0;            // 36

  static constexpr HostOperation kOperations[] = {
      {10, "SaveObjects"},
      {15, "Reset"},
      {16, "GetMode"},
      {36, "Prepare"},
  };
};

// Puts a (converted) definition into the report; answered by the source
// object and by the object context.
struct ICLYRDefinitionBinder : IUnknown {
  COM_INTERFACE_IID(ICLYRDefinitionBinder, "3C9D7B69-92EA-4F01-94D2-BEBC238BCE3B");
  static constexpr std::string_view kName = "ICLYRDefinitionBinder";

  virtual HRESULT BindDefinition(ICLYRDefinitionInfo* definition, LONG* result) = 0;  // 11

  static constexpr HostOperation kOperations[] = {
      {11, "BindDefinition"},
  };
};

// The report instance's holder of its definition.
struct ICLYRDefinitionHolder : IUnknown {
  COM_INTERFACE_IID(ICLYRDefinitionHolder, "6D1DEC33-06C3-41B5-ACC1-E45299172A7B");
  static constexpr std::string_view kName = "ICLYRDefinitionHolder";

  // 1: the report instance is told before and after a definition save.
  virtual HRESULT GetHolderMode(LONG* mode) = 0;  // 25

  static constexpr HostOperation kOperations[] = {
      {25, "GetHolderMode"},
  };
};

// Saves a cube definition of the report instance to the metadata.
struct ICLYRDefinitionSaver : IUnknown {
  COM_INTERFACE_IID(ICLYRDefinitionSaver, "0800F702-BFB2-446A-BF87-261FA110445B");
  static constexpr std::string_view kName = "ICLYRDefinitionSaver";

  virtual HRESULT SaveCubeDefinition(BSTR name, BSTR secondText, IUnknown* parent, LONG reserved1, LONG flags,
                                     LONG reserved2, LONG reserved3, LONG reserved4, IUnknown** saved) = 0;  // 129

  static constexpr HostOperation kOperations[] = {
      {129, "SaveCubeDefinition"},
  };
};

// What an item-list definition (kind 12) gives through its operation 74.
struct ICLYRItemHolder : IUnknown {
  COM_INTERFACE_IID(ICLYRItemHolder, "47E0BFA8-1404-4DDF-8C30-F439188F5D01");
  static constexpr std::string_view kName = "ICLYRItemHolder";

  virtual HRESULT GetItems(ICLYRItemCollection** items) = 0;  // 3

  static constexpr HostOperation kOperations[] = {
      {3, "GetItems"},
  };
};

struct ICLYRItemCollection : IUnknown {
  COM_INTERFACE_IID(ICLYRItemCollection, "D01E6C38-2F4A-48AC-B01C-D0990069123A");
  static constexpr std::string_view kName = "ICLYRItemCollection";

  virtual HRESULT GetCount(LONG* count) = 0;  // 3
  // Index from 1.
  virtual HRESULT GetItem(LONG index, ICLYRItem** item) = 0;  // 4

  static constexpr HostOperation kOperations[] = {
      {3, "GetCount"},
      {4, "GetItem"},
  };
};

struct ICLYRItem : IUnknown {
  COM_INTERFACE_IID(ICLYRItem, "3E5E7130-CA06-4AAB-A7E4-3098F200BD11");
  static constexpr std::string_view kName = "ICLYRItem";

  virtual HRESULT SetValue(LONG value) = 0;   // 21
  virtual HRESULT GetValue(LONG* value) = 0;  // 28

  static constexpr HostOperation kOperations[] = {
      {21, "SetValue"},
      {28, "GetValue"},
  };
};

// A search object of the metadata (object type 52) and its result list.
struct ICLYRSearchObject : IUnknown {
  COM_INTERFACE_IID(ICLYRSearchObject, "6277C581-4457-4BF6-B439-657D7CF23751");
  static constexpr std::string_view kName = "ICLYRSearchObject";

  virtual HRESULT GetSearchList(ICLYRSearchList** list) = 0;  // 8

  static constexpr HostOperation kOperations[] = {
      {8, "GetSearchList"},
  };
};

struct ICLYRSearchList : IUnknown {
  COM_INTERFACE_IID(ICLYRSearchList, "ADB3A515-40A8-41FF-8639-78172C202AB7");
  static constexpr std::string_view kName = "ICLYRSearchList";

  // Results after Run.
  virtual HRESULT GetCount(LONG* count) = 0;  // 4
  // Index from 1.
  virtual HRESULT GetItem(LONG index, ICLYRSearchItem** item) = 0;  // 5
  virtual HRESULT Run(LONG kind, IUnknown* session) = 0;            // 12
  virtual HRESULT AddCriterion(REFGUID id, LONG kind) = 0;          // 19

  static constexpr HostOperation kOperations[] = {
      {4, "GetCount"},
      {5, "GetItem"},
      {12, "Run"},
      {19, "AddCriterion"},
  };
};

struct ICLYRSearchItem : IUnknown {
  COM_INTERFACE_IID(ICLYRSearchItem, "3C94C52E-D66D-453A-A0F3-A6542F40953C");
  static constexpr std::string_view kName = "ICLYRSearchItem";

  // The item's properties (a quota search's item holds the user's quota).
  virtual HRESULT GetProperties(ICLYRPropertySets** properties) = 0;  // 9
  // The item's member of a type; it answers ICLYRObjectInfo.
  virtual HRESULT GetMember(LONG type, IUnknown** member) = 0;  // 10

  static constexpr HostOperation kOperations[] = {
      {9, "GetProperties"},
      {10, "GetMember"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRSourceObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRObjectContext::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDefinitionBinder::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDefinitionHolder::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDefinitionSaver::kOperations));
static_assert(HostTableIsWellFormed(ICLYRItemHolder::kOperations));
static_assert(HostTableIsWellFormed(ICLYRItemCollection::kOperations));
static_assert(HostTableIsWellFormed(ICLYRItem::kOperations));
static_assert(HostTableIsWellFormed(ICLYRSearchObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRSearchList::kOperations));
static_assert(HostTableIsWellFormed(ICLYRSearchItem::kOperations));
