// An executed job's report instance as publishing reads it: the stand-in's
// report instance (through the cube-instance tests' wrapper) plus what the
// stand-in does not model yet: its source object and object context, the
// binder of a converted definition, and the report's definition holder and
// saver. Every call of these parts enters the host's call switch, so tests
// can log them and make any of them fail. PublishObjectSource adds the
// related-object search (type 52) to the host's object source, and
// ScopedMultiSourceLibrary installs a conversion whose outcome a test picks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/cube/cube_publish_multi_source.h"
#include "CubeServer/include/host/object_source.h"
#include "host/host.h"
#include "host/query_statistics.h"
#include "tests/support/cube_inst_report_instance.h"

namespace CubePublishTest {

// Source object, object context and binder of one job.
class PublishContext : public CubeHost::HostObject<ICLYRSourceObject, ICLYRObjectContext, ICLYRDefinitionBinder> {
 public:
  explicit PublishContext(std::shared_ptr<CubeHost::HostCallSwitch> calls) : calls_(std::move(calls)) {}

  HRESULT GetObjectContext(ICLYRObjectContext** context) override;
  HRESULT SaveObjects(LONG flags) override;
  HRESULT Reset(LONG value) override;
  HRESULT GetMode(LONG* mode) override;
  HRESULT Prepare() override;
  HRESULT BindDefinition(ICLYRDefinitionInfo* definition, LONG* result) override;

  std::atomic<LONG> mode{0};

 private:
  std::shared_ptr<CubeHost::HostCallSwitch> calls_;
};

class PublishJob : public CubeInstTest::ContextReportInstance,
                   public ICLYRDefinitionHolder,
                   public ICLYRDefinitionSaver {
 public:
  PublishJob(CubeHost::ReportInstance* inner, std::shared_ptr<CubeHost::HostCallSwitch> calls);

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return ContextReportInstance::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return ContextReportInstance::AddRef(); }
  ULONG Release() override { return ContextReportInstance::Release(); }

  HRESULT GetSourceObject(IUnknown** source) override;
  HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) override;
  HRESULT GetHolderMode(LONG* mode) override;
  HRESULT SaveCubeDefinition(BSTR name, BSTR secondText, IUnknown* parent, LONG reserved1, LONG flags, LONG reserved2,
                             LONG reserved3, LONG reserved4, IUnknown** saved) override;

  PublishContext& Source() { return *source_.Get(); }
  // The statistics of the execution; null: none.
  ZrCOM::ComPtr<CubeHost::QueryStatistics> statistics;
  ICLYRReportInstance* AsReport() {
    return static_cast<ICLYRReportInstance*>(static_cast<ContextReportInstance*>(this));
  }

  std::atomic<LONG> holderMode{0};
  std::atomic<int> definitionSaves{0};

 protected:
  IUnknown* FindInterface(REFIID riid) override;

 private:
  std::shared_ptr<CubeHost::HostCallSwitch> calls_;
  ZrCOM::ComPtr<PublishContext> source_;
};

// A search object whose list finds one member (or none).
class RelatedSearch : public CubeHost::HostObject<ICLYRSearchObject, ICLYRSearchList, ICLYRSearchItem> {
 public:
  RelatedSearch(std::shared_ptr<CubeHost::HostCallSwitch> calls, ZrCOM::ComPtr<IUnknown> member)
      : calls_(std::move(calls)), member_(std::move(member)) {}

  HRESULT GetSearchList(ICLYRSearchList** list) override;
  HRESULT GetCount(LONG* count) override;
  HRESULT GetItem(LONG index, ICLYRSearchItem** item) override;
  HRESULT Run(LONG kind, IUnknown* session) override;
  HRESULT AddCriterion(REFGUID id, LONG kind) override;
  HRESULT GetMember(LONG type, IUnknown** member) override;
  HRESULT GetProperties(ICLYRPropertySets**) override { return E_NOTIMPL; }

  GUID criterion{};

 private:
  std::shared_ptr<CubeHost::HostCallSwitch> calls_;
  const ZrCOM::ComPtr<IUnknown> member_;
  bool ran_ = false;
};

// The host's object source, answering the related-object search by its id.
class PublishObjectSource : public CubeHost::HostObject<ICLYRObjectSource> {
 public:
  PublishObjectSource(ICLYRObjectSource* inner, std::shared_ptr<CubeHost::HostCallSwitch> calls, GUID searchId,
                      ZrCOM::ComPtr<IUnknown> member);

  HRESULT GetSearchId(GUID* id) override { return inner_->GetSearchId(id); }
  HRESULT GetProjectObject(ICLYRProjectObject** project) override { return inner_->GetProjectObject(project); }
  HRESULT LoadObject(REFGUID id, LONG type, LONG flags, IUnknown* session, LONG reserved1, LONG reserved2,
                     IUnknown** object) override;
  HRESULT CreateObject(LONG type, LONG flags, IUnknown** object) override {
    return inner_->CreateObject(type, flags, object);
  }
  HRESULT GetHost(ICLYRHost** host) override { return inner_->GetHost(host); }

  RelatedSearch& Search() { return *search_.Get(); }

 private:
  ZrCOM::ComPtr<ICLYRObjectSource> inner_;
  const GUID searchId_;
  ZrCOM::ComPtr<RelatedSearch> search_;
};

// The conversion of the shared library for the length of a scope: it answers
// `result` and, for 0, gives the definition back as the converted one.
class ScopedMultiSourceLibrary {
 public:
  explicit ScopedMultiSourceLibrary(HRESULT result);
  ~ScopedMultiSourceLibrary();
  ScopedMultiSourceLibrary(const ScopedMultiSourceLibrary&) = delete;
  ScopedMultiSourceLibrary& operator=(const ScopedMultiSourceLibrary&) = delete;

  static inline std::atomic<HRESULT> result{S_OK};
  static inline std::atomic<int> conversions{0};
  static inline std::atomic<int> tableMaps{0};

 private:
  ZrCOMShared::MultiSourceCubeLibrary previous_;
};

// New statistics objects of the stand-in's kind (what its report instances
// keep), for ZrCOMShared::NewQueryStatisticsInstance.
HRESULT MakeHostStatistics(ICLYRQueryStatistics** statistics);

}  // namespace CubePublishTest
