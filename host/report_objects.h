// Small objects that hang from a report instance: the two objects of a report
// that stands on two objects (each leads to an object with names), and the
// cube's first and second objects (whose inner object is not modelled).
#pragma once

#include <memory>

#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/report_definition.h"
#include "host/host_answers.h"
#include "host/host_object.h"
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

template <class Interface, int32_t InnerOperation>
class CubePartObject : public HostObject<Interface> {
 public:
  explicit CubePartObject(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}
  HRESULT GetInnerObject(IUnknown** inner) override {
    return AnswerObject<Interface, InnerOperation, IUnknown>(*calls_, inner, nullptr);
  }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
};

using CubeFirstObject = CubePartObject<ICLYRCubeFirstObject, 8>;
using CubeSecondObject = CubePartObject<ICLYRCubeSecondObject, 5>;

}  // namespace CubeHost
