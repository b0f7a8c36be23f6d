#include "tests/support/cube_inst_report_instance.h"

namespace CubeInstTest {

HRESULT ContextObject::GetObjectContext(ICLYRObjectContext** context) {
  if (context == nullptr) return E_POINTER;
  *context = static_cast<ICLYRObjectContext*>(this);
  // The caller owns this reference and must release it.
  AddRef();
  return S_OK;
}

HRESULT ContextObject::SaveObjects(LONG) { return S_OK; }

HRESULT ContextObject::Reset(LONG) {
  ++resets;
  return resetResult.load();
}

HRESULT ContextObject::GetMode(LONG* mode) {
  if (mode == nullptr) return E_POINTER;
  *mode = 0;
  return S_OK;
}

HRESULT ContextObject::Prepare() { return S_OK; }

ContextReportInstance::ContextReportInstance(CubeHost::ReportInstance* inner)
    : inner_(inner), context_(CubeHost::MakeHostObject<ContextObject>()) {}

HRESULT ContextReportInstance::GetSourceObject(IUnknown** source) {
  if (source == nullptr) return E_POINTER;
  *source = static_cast<ICLYRSourceObject*>(context_.Get());
  (*source)->AddRef();
  return S_OK;
}

ContextReportFactory::ContextReportFactory(CubeHost::ReportInstanceFactory* hostFactory)
    : hostFactory_(hostFactory) {}

HRESULT ContextReportFactory::CreateReportInstance(IUnknown* definition, LONG reserved, LONG mode, IUnknown* session,
                                                   IUnknown** instance) {
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  ZrCOM::ComPtr<IUnknown> created;
  if (const HRESULT hr = hostFactory_->CreateReportInstance(definition, reserved, mode, session, created.Receive());
      FAILED(hr) || !created) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRReportInstance> asInstance;
  created.As(&asInstance);
  // Unchecked cast: it holds only while the host's factory makes CubeHost::ReportInstance objects.
  auto* inner = static_cast<CubeHost::ReportInstance*>(asInstance.Get());
  auto wrapped = CubeHost::MakeHostObject<ContextReportInstance>(inner);
  wrapped->Context()->resetResult = resetResult.load();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    made_.push_back(wrapped);
  }
  *instance = static_cast<ICLYRReportInstance*>(wrapped.Detach());
  return S_OK;
}

HRESULT ContextReportFactory::GetSecondListenerObject(IUnknown** listener) {
  return hostFactory_->GetSecondListenerObject(listener);
}

std::vector<ZrCOM::ComPtr<ContextReportInstance>> ContextReportFactory::Made() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return made_;
}

}  // namespace CubeInstTest
