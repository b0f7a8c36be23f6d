// The objects of a report instance that travel when one instance's state is
// copied into another: the report objects of its object holder, its dimension
// map, its optional second data object, the units and elements of its report
// data that the map names, and the two state values. Also the template units
// of a report definition, whose attributes tell whether it is personalised.
//
// Objects created in process by class id (the holder of a copied second data
// object) come from InProcessClasses: the host registers the class it serves.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;
struct ICLYRReportObjectCollection;
struct ICLYRReportObjectEnumerator;
struct ICLYRElementCollection;
struct ICLYRElement;

// Values of the report objects the copy tests.
namespace ReportObjectValue {
inline constexpr LONG kTypeReport = 1;        // skipped by a refresh unless flagged 0x8000
inline constexpr LONG kTypeCubeObject = 23;   // the only type mode 4 copies
inline constexpr LONG kFlagKeptByRefresh = 0x8000;
// Mode of the report data's unit fetch used by the state copy.
inline constexpr LONG kUnitFetchMode = 2;
// Template unit type whose attribute may be personalised.
inline constexpr LONG kTemplateUnitAttribute = 1;
}  // namespace ReportObjectValue

// The report instance's holder of report objects.
struct ICLYRReportObjectHolder : IUnknown {
  COM_INTERFACE_IID(ICLYRReportObjectHolder, "75C46D07-365A-4306-8C20-6EBF43C7A836");
  static constexpr std::string_view kName = "ICLYRReportObjectHolder";

  virtual HRESULT GetObjects(ICLYRReportObjectCollection** collection) = 0;  // unpositioned
  virtual HRESULT AddObject(IUnknown* object) = 0;                           // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetObjects", false},
      {kUnpositionedBase + 1, "AddObject", false},
  };
};

struct ICLYRReportObjectCollection : IUnknown {
  COM_INTERFACE_IID(ICLYRReportObjectCollection, "0CCDA266-C877-49F0-B0BC-64FCABDA1C94");
  static constexpr std::string_view kName = "ICLYRReportObjectCollection";

  // An enumerator starting at index `start` (0: the first object).
  virtual HRESULT GetEnumerator(LONG start, ICLYRReportObjectEnumerator** enumerator) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetEnumerator", false},
  };
};

struct ICLYRReportObjectEnumerator : IUnknown {
  COM_INTERFACE_IID(ICLYRReportObjectEnumerator, "A7DD54C6-93F5-47D9-BC7F-A57D579ACA88");
  static constexpr std::string_view kName = "ICLYRReportObjectEnumerator";

  // The next object; S_FALSE with null after the last.
  virtual HRESULT Next(IUnknown** object) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "Next", false},
  };
};

// One report object, as the holder's objects are queried.
struct ICLYRReportObject : IUnknown {
  COM_INTERFACE_IID(ICLYRReportObject, "94A78EF1-CD0B-4835-9647-322679D951C5");
  static constexpr std::string_view kName = "ICLYRReportObject";

  virtual HRESULT GetObjectType(LONG* type) = 0;    // unpositioned
  virtual HRESULT GetObjectFlags(LONG* flags) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetObjectType", false},
      {kUnpositionedBase + 1, "GetObjectFlags", false},
  };
};

// An object that saves itself into a block stream and loads itself from one
// (the second data object and the inner object of its copy).
struct ICLYRStreamObject : IUnknown {
  COM_INTERFACE_IID(ICLYRStreamObject, "D7D574B6-98F3-4CB8-9FE6-01A2A4D365AC");
  static constexpr std::string_view kName = "ICLYRStreamObject";

  virtual HRESULT Save(ICLYRWriteBlockStream* stream) = 0;  // unpositioned
  virtual HRESULT Load(ICLYRReadBlockStream* stream) = 0;   // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "Save", false},
      {kUnpositionedBase + 1, "Load", false},
  };
};

// The dimension map: for each unit id the element ids it lists, and for each
// element its sub-ids. Indexes count from 0.
struct ICLYRDimensionMap : IUnknown {
  COM_INTERFACE_IID(ICLYRDimensionMap, "41361A55-C6C7-4954-82CC-D8796A55F677");
  static constexpr std::string_view kName = "ICLYRDimensionMap";

  virtual HRESULT GetUnitCount(LONG* count) = 0;                                            // unpositioned
  virtual HRESULT GetEntryCount(LONG* count) = 0;                                           // unpositioned
  virtual HRESULT Save(ICLYRWriteBlockStream* stream) = 0;                                  // unpositioned
  virtual HRESULT Load(ICLYRReadBlockStream* stream) = 0;                                   // unpositioned
  virtual HRESULT GetUnitId(LONG index, GUID* unitId) = 0;                                  // unpositioned
  virtual HRESULT GetElementCount(REFGUID unitId, LONG* count) = 0;                         // unpositioned
  virtual HRESULT GetElementId(REFGUID unitId, LONG index, LONG* elementId) = 0;            // unpositioned
  virtual HRESULT GetSubIdCount(REFGUID unitId, LONG elementId, LONG* count) = 0;           // unpositioned
  virtual HRESULT GetSubId(REFGUID unitId, LONG elementId, LONG index, LONG* subId) = 0;    // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetUnitCount", false},  {kUnpositionedBase + 1, "GetEntryCount", false},
      {kUnpositionedBase + 2, "Save", false},          {kUnpositionedBase + 3, "Load", false},
      {kUnpositionedBase + 4, "GetUnitId", false},     {kUnpositionedBase + 5, "GetElementCount", false},
      {kUnpositionedBase + 6, "GetElementId", false},  {kUnpositionedBase + 7, "GetSubIdCount", false},
      {kUnpositionedBase + 8, "GetSubId", false},
  };
};

// The units of a report data object, as the report data is queried.
struct ICLYRReportDataUnits : IUnknown {
  COM_INTERFACE_IID(ICLYRReportDataUnits, "B901BEB6-A41D-41D9-9D0B-BE1D4D432741");
  static constexpr std::string_view kName = "ICLYRReportDataUnits";

  virtual HRESULT GetUnit(REFGUID unitId, LONG mode, IUnknown** unit) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetUnit", false},
  };
};

// A unit of the report data with its elements.
struct ICLYRUnitElements : IUnknown {
  COM_INTERFACE_IID(ICLYRUnitElements, "7C9046BD-147D-4BB4-BB11-051E5BAD5707");
  static constexpr std::string_view kName = "ICLYRUnitElements";

  virtual HRESULT GetElements(ICLYRElementCollection** elements) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetElements", false},
  };
};

struct ICLYRElementCollection : IUnknown {
  COM_INTERFACE_IID(ICLYRElementCollection, "8670516E-C630-446E-A1C9-6BC37ECC722A");
  static constexpr std::string_view kName = "ICLYRElementCollection";

  virtual HRESULT GetElement(LONG elementId, ICLYRElement** element) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetElement", false},
  };
};

struct ICLYRElement : IUnknown {
  COM_INTERFACE_IID(ICLYRElement, "BE3EA437-0560-440C-86EA-7D283790CA3F");
  static constexpr std::string_view kName = "ICLYRElement";

  virtual HRESULT Clear() = 0;               // unpositioned
  virtual HRESULT AddSubId(LONG subId) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "Clear", false},
      {kUnpositionedBase + 1, "AddSubId", false},
  };
};

// The two state values a copy hands from one report instance to the other.
struct ICLYRReportStateValues : IUnknown {
  COM_INTERFACE_IID(ICLYRReportStateValues, "B8F36692-67DA-458D-B640-AF58A2CB4663");
  static constexpr std::string_view kName = "ICLYRReportStateValues";

  virtual HRESULT GetStateValues(LONG* first, LONG* second) = 0;  // unpositioned
  virtual HRESULT SetStateValues(LONG first, LONG second) = 0;    // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetStateValues", false},
      {kUnpositionedBase + 1, "SetStateValues", false},
  };
};

// The holder made in process for a copied second data object.
struct ICLYRSecondDataHolder : IUnknown {
  COM_INTERFACE_IID(ICLYRSecondDataHolder, "5353B89F-49A5-415F-8DE2-3056482C301A");
  static constexpr std::string_view kName = "ICLYRSecondDataHolder";

  // The inner object: it loads itself (ICLYRStreamObject) and goes to the target.
  virtual HRESULT GetInnerObject(IUnknown** inner) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetInnerObject", false},
  };
};

// Class id of the second data object's holder.
inline constexpr GUID CLSID_SecondDataHolder = ZrCOM::MakeGuid("17AE6C29-E8BB-4E8F-AE4C-1B0DC12FA329");

// A unit of a report definition's template.
struct ICLYRTemplateUnit : IUnknown {
  COM_INTERFACE_IID(ICLYRTemplateUnit, "E38C853C-1E6B-43E2-87E4-2CDA8C390F61");
  static constexpr std::string_view kName = "ICLYRTemplateUnit";

  // The unit's attribute, queried for the object information.
  virtual HRESULT GetAttribute(IUnknown** attribute) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetAttribute", false},
  };
};

// The classes this process creates by class id. A class not registered
// answers REGDB_E_CLASSNOTREG.
namespace InProcessClasses {

using Factory = HRESULT (*)(REFIID iid, void** object);
// Registers (or, with null, removes) the factory of a class id.
void Register(const GUID& classId, Factory factory);
HRESULT CreateInstance(const GUID& classId, REFIID iid, void** object);

}  // namespace InProcessClasses

static_assert(HostTableIsWellFormed(ICLYRReportObjectHolder::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportObjectCollection::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportObjectEnumerator::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRStreamObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDimensionMap::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportDataUnits::kOperations));
static_assert(HostTableIsWellFormed(ICLYRUnitElements::kOperations));
static_assert(HostTableIsWellFormed(ICLYRElementCollection::kOperations));
static_assert(HostTableIsWellFormed(ICLYRElement::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportStateValues::kOperations));
static_assert(HostTableIsWellFormed(ICLYRSecondDataHolder::kOperations));
static_assert(HostTableIsWellFormed(ICLYRTemplateUnit::kOperations));
