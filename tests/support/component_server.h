// Making a cube-server component for a test, as the host does, and
// initialising it against the host stand-in.
#pragma once

#include <gtest/gtest.h>

#include "CubeServer/component/cube_net_server.h"
#include "CubeServer/component/cube_server.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "host/report_instance.h"

namespace ComponentTest {

using CubeServerObject = CComObject<CLYRCubeServer>;
using NetServerObject = CComObject<CLYRCubeNetServer>;

template <class Object>
ZrCOM::ComPtr<Object> MakeComponent() {
  Object* created = nullptr;
  EXPECT_EQ(Object::CreateInstance(&created), S_OK);
  return ZrCOM::ComPtr<Object>(created);
}

inline ICLYRComponent* Native(CubeServerObject* server) { return server; }
inline ICLYRComponent* Native(NetServerObject* server) { return server; }

// A report instance spec for the component's tests.
inline CubeHost::ReportInstanceSpec InstanceSpec(LONG state, LONG executionType = 7, LONG flagWord = 0,
                                                 uint64_t dataRows = 0) {
  CubeHost::ReportInstanceSpec spec;
  spec.stateCode = state;
  spec.executionType = executionType;
  spec.flagWord = flagWord;
  spec.dataRows = dataRows;
  spec.seed = 7;
  return spec;
}

// A BSTR for the duration of a test expression.
class TestBstr {
 public:
  explicit TestBstr(const char16_t* text) : text_(text ? SysAllocString(text) : nullptr) {}
  ~TestBstr() { SysFreeString(text_); }
  TestBstr(const TestBstr&) = delete;
  TestBstr& operator=(const TestBstr&) = delete;
  operator BSTR() const { return text_; }  // NOLINT: stands for the BSTR it holds

 private:
  BSTR text_;
};

}  // namespace ComponentTest
