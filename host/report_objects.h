// Small objects that hang from a report instance: the two objects of a report
// that stands on two objects (each leads to an object with names), the
// cube's first and second objects (whose inner object is not modelled), the
// report objects of its object holder and its dimension map.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_state_objects.h"
#include "host/host_answers.h"
#include "host/host_object.h"
#include "host/net_request_objects.h"
#include "host/object_info.h"

namespace CubeHost {

template <class Interface>
class ReportPartObject : public HostObject<Interface> {
 public:
  ReportPartObject(std::shared_ptr<HostCallSwitch> calls, ZrCOM::ComPtr<ICLYRObjectInfo> named)
      : calls_(std::move(calls)), named_(std::move(named)) {}
  HRESULT GetNamedObject(ICLYRObjectInfo** object) override {
    return AnswerObject<Interface, 4, ICLYRObjectInfo>(*calls_, object, named_.Get());
  }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const ZrCOM::ComPtr<ICLYRObjectInfo> named_;
};

using ReportFirstObject = ReportPartObject<ICLYRReportFirstObject>;
using ReportSecondObject = ReportPartObject<ICLYRReportSecondObject>;

// A cube's first or second object: its inner object counts the cube's rows.
template <class Interface, int32_t InnerOperation>
class CubePartObject : public HostObject<Interface> {
 public:
  CubePartObject(std::shared_ptr<HostCallSwitch> calls, uint64_t rows)
      : calls_(calls), inner_(MakeHostObject<CubeInnerObject>(calls, kInnerFlags, static_cast<LONG>(rows))) {}
  HRESULT GetInnerObject(IUnknown** inner) override {
    return AnswerObject<Interface, InnerOperation, IUnknown>(*calls_, inner, inner_->Unknown());
  }

 private:
  static constexpr LONG kInnerFlags = 0x21;
  std::shared_ptr<HostCallSwitch> calls_;
  ZrCOM::ComPtr<CubeInnerObject> inner_;
};

using CubeFirstObject = CubePartObject<ICLYRCubeFirstObject, 8>;
using CubeSecondObject = CubePartObject<ICLYRCubeSecondObject, 5>;

// One report object of a holder: its type and flags.
struct ReportObjectSpec {
  LONG type = ReportObjectValue::kTypeCubeObject;
  LONG flags = 0;
};

class ReportObject : public HostObject<ICLYRReportObject> {
 public:
  ReportObject(std::shared_ptr<HostCallSwitch> calls, const ReportObjectSpec& spec)
      : calls_(std::move(calls)), spec_(spec) {}
  HRESULT GetObjectType(LONG* type) override;
  HRESULT GetObjectFlags(LONG* flags) override;
  const ReportObjectSpec& Spec() const { return spec_; }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const ReportObjectSpec spec_;
};

// The report instance's object holder; its collection is a snapshot taken
// when asked for.
class ReportObjectHolder : public HostObject<ICLYRReportObjectHolder> {
 public:
  ReportObjectHolder(std::shared_ptr<HostCallSwitch> calls, const std::vector<ReportObjectSpec>& objects);
  HRESULT GetObjects(ICLYRReportObjectCollection** collection) override;
  HRESULT AddObject(IUnknown* object) override;
  // For tests, without a host call.
  std::vector<ZrCOM::ComPtr<IUnknown>> Objects() const;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  std::vector<ZrCOM::ComPtr<IUnknown>> objects_;
};

// Unit id -> element id -> sub-ids.
using DimensionMapContent = std::map<GUID, std::map<LONG, std::vector<LONG>>>;

// The dimension map: saves and loads its content through a block stream
// (unit count, then each unit's id, element count and elements, each with its
// id, sub-id count and sub-ids). A load that meets damage keeps what it had.
class DimensionMap : public HostObject<ICLYRDimensionMap> {
 public:
  DimensionMap(std::shared_ptr<HostCallSwitch> calls, DimensionMapContent content)
      : calls_(std::move(calls)), content_(std::move(content)) {}
  HRESULT GetUnitCount(LONG* count) override;
  HRESULT GetEntryCount(LONG* count) override;
  HRESULT Save(ICLYRWriteBlockStream* stream) override;
  HRESULT Load(ICLYRReadBlockStream* stream) override;
  HRESULT GetUnitId(LONG index, GUID* unitId) override;
  HRESULT GetElementCount(REFGUID unitId, LONG* count) override;
  HRESULT GetElementId(REFGUID unitId, LONG index, LONG* elementId) override;
  HRESULT GetSubIdCount(REFGUID unitId, LONG elementId, LONG* count) override;
  HRESULT GetSubId(REFGUID unitId, LONG elementId, LONG index, LONG* subId) override;
  // For tests, without a host call.
  DimensionMapContent Content() const;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  DimensionMapContent content_;
};

}  // namespace CubeHost
