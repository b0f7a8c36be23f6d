// What the publishing tests share: the cube-instance tests' environment
// (module globals, cube folder K:\cubes, host stand-in), jobs that publishing
// can read (cube_publish_job.h), the stand-in's statistics class installed
// for copies, and the manager's update as it runs a publish: a copy of the
// pooled cube takes the job, is persisted and is swapped into the pool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_publish_read.h"
#include "CubeServer/include/host/property_sets.h"
#include "host/object_collection.h"
#include "host/property_sets.h"
#include "tests/support/cube_info_statistics_fake.h"
#include "tests/support/cube_inst_fixture.h"
#include "tests/support/cube_publish_job.h"

namespace CubePublishTest {

using CubeInstTest::kPartialKey;
using ZrCOM::ComPtr;
using ZrCOMShared::CubeInfoRecord;
namespace Status = CubeInstStatus;

inline constexpr GUID kCubeId = ZrCOM::MakeGuid("C0BE0000-1111-4222-8333-000000000042");
// A definition with flag 0x100 and a second object: its cubes may be converted.
inline constexpr GUID kFlaggedDefinitionId = ZrCOM::MakeGuid("2D903E4F-5C61-4D7E-8F90-A1B2C3D4E5F6");
inline constexpr GUID kSecondObjectId = ZrCOM::MakeGuid("3EA14F50-6D72-4E8F-9001-B2C3D4E5F607");
inline constexpr GUID kRelatedId = ZrCOM::MakeGuid("4FB25061-7E83-4F90-A112-C3D4E5F60718");
inline constexpr GUID kUserId = ZrCOM::MakeGuid("5AC36172-8F94-4A01-B223-D4E5F6071829");
inline constexpr GUID kObjectId = ZrCOM::MakeGuid("6BD47283-90A5-4B12-8334-E5F607182930");
inline constexpr LONG kKeyType = -3;
// What a job's statistics hold.
inline constexpr LONG kStatisticsProperty = 1;
inline constexpr int32_t kStatisticsValue = 42;

struct JobSpec {
  uint64_t rows = 2000;
  uint64_t seed = 1;
  LONG jobId = 8;
  LONG executionType = ReportInstanceValue::kExecutionCubeReport;
  LONG reportFlags = 0;
  LONG publishFlags = 0;
  bool withStatistics = true;
  GUID definitionId = CubeInstTest::kDefinitionId;
  std::u16string owner = u"Ada";
};

struct UpdateOptions {
  bool keepInMemory = true;
  LONG options = 0;
  bool multiSourceDefault = false;
};

class PublishBench {
 public:
  PublishBench() {
    CubeHost::ObjectInfoFields second;
    second.id = kSecondObjectId;
    CubeHost::ReportDefinitionFields flagged;
    flagged.info.id = kFlaggedDefinitionId;
    flagged.info.versionId = kFlaggedDefinitionId;
    flagged.info.name = u"Flagged";
    flagged.flagWord = DefinitionValue::kFlag100;
    flagged.secondObject = ComPtr<IUnknown>(
        CubeHost::MakeHostObject<CubeHost::InfoObject>(Calls(), std::weak_ptr<CubeHost::HostState>(), second)
            ->Unknown());
    env.Host().AddDefinition(std::move(flagged));
    CubeHost::ObjectInfoFields related;
    related.id = kRelatedId;
    // The project names no search object of its own: the search answers for the null id.
    source_ = CubeHost::MakeHostObject<PublishObjectSource>(
        env.ObjectSource(), Calls(), GUID_NULL,
        ComPtr<IUnknown>(
            CubeHost::MakeHostObject<CubeHost::InfoObject>(Calls(), std::weak_ptr<CubeHost::HostState>(), related)
                ->Unknown()));
  }

  std::shared_ptr<CubeHost::HostCallSwitch> Calls() { return env.Host().SharedCalls(); }
  ICLYRObjectSource* Source() { return source_.Get(); }

  ComPtr<PublishJob> Job(const JobSpec& spec = {}) {
    CubeHost::ReportInstanceSpec report;
    report.executionType = spec.executionType;
    report.jobId = spec.jobId;
    report.reportFlags = spec.reportFlags;
    report.definitionId = spec.definitionId;
    report.dataRows = spec.rows;
    report.seed = spec.seed;
    report.publishFlags = spec.publishFlags;
    report.user.userId = kUserId;
    report.user.ownerName = spec.owner;
    report.promptAnswers = {{u"Region", u"North"}};
    auto inner = env.Host().MakeReportInstance(report);
    auto job = CubeHost::MakeHostObject<PublishJob>(inner.Get(), Calls());
    if (spec.withStatistics) {
      CubeHost::QueryStatisticsFields statistics;
      statistics.properties[kStatisticsProperty] = ZrCOM::Variant(int32_t{kStatisticsValue});
      job->statistics = CubeHost::MakeHostObject<CubeHost::QueryStatistics>(Calls(), statistics);
    }
    return job;
  }

  // A pool entry made for `job`, which publishes it for the first time.
  ComPtr<CLYRCubeInst> NewEntry(PublishJob& job) {
    ComPtr<CLYRCubeInst> pooled = env.NewCube(kCubeId);
    EXPECT_EQ(pooled->InitForJob(kCubeId, job.AsReport(), {}, {}, 1033), S_OK);
    EXPECT_EQ(pooled->SetPublishingReportInstance(job.AsReport()), S_OK);
    return pooled;
  }

  // A filed and loaded cube of `old`'s data, claimed by `job` for a republish.
  ComPtr<CLYRCubeInst> Claimed(CubeHost::ReportInstance& old, PublishJob& job, LONG jobId) {
    ComPtr<CLYRCubeInst> pooled = env.LoadedCube(kCubeId, &old, kKeyType);
    EXPECT_EQ(pooled->MarkProcessing(jobId, nullptr, nullptr), S_OK);
    EXPECT_EQ(pooled->SetPublishingReportInstance(job.AsReport()), S_OK);
    return pooled;
  }

  // The copy the manager publishes into.
  ComPtr<CLYRCubeInst> CopyOf(CLYRCubeInst& pooled) {
    ComPtr<CLYRCubeInst> copy = env.NewCube(kCubeId);
    copy->CopyFrom(pooled);
    return copy;
  }

  HRESULT Publish(CLYRCubeInst& copy, PublishJob& job, const UpdateOptions& options = {}) {
    return copy.Publish(job.AsReport(), env.Folder(), kKeyType, kPartialKey, options.keepInMemory, options.options,
                        Source(), 1033, options.multiSourceDefault);
  }

  // Publish into a copy, persist it, swap it into the pool. Publish's result.
  HRESULT Update(CLYRCubeInst& pooled, PublishJob& job, const UpdateOptions& options = {}) {
    ComPtr<CLYRCubeInst> copy = CopyOf(pooled);
    if (const HRESULT hr = Publish(*copy.Get(), job, options); hr != S_OK) return hr;
    const HRESULT persisted = copy->Persist(kKeyType, kPartialKey, nullptr, nullptr);
    EXPECT_TRUE(persisted == S_OK || (persisted == S_FALSE && copy->IsNoPersist()));
    pooled.ReplaceWith(*copy.Get());
    return S_OK;
  }

  // The job stages an object for the cube it publishes.
  void StageObject(CLYRCubeInst& pooled, PublishJob& job, LONG value) {
    ObjectStreamHolder holder;
    ASSERT_EQ(pooled.OpenPublishingObjectForWrite(job.AsReport(), &kObjectId, 1, &holder), S_OK);
    ASSERT_EQ(holder.Writer()->WriteInt(value), S_OK);
    ASSERT_EQ(holder.Close(), S_OK);
  }

  // The value of the current object, read by the cube's loaded report
  // instance; -1 when it cannot be read.
  LONG ReadObject(CLYRCubeInst& pooled) {
    ObjectStreamHolder holder;
    LONG stored = 0;
    LONG value = -1;
    if (pooled.OpenObjectForRead(pooled.GetLoadedReportInstanceRaw(), &kObjectId, 1, &holder, &stored) != S_OK ||
        FAILED(holder.Reader()->ReadInt(&value))) {
      return -1;
    }
    return value;
  }

  bool CubeFileExists() { return std::filesystem::exists(env.NativeOf(GetCubeFileName(env.Folder(), kCubeId))); }
  bool InfoFileExists() { return std::filesystem::exists(env.NativeOf(GetCubeInfoFileName(env.Folder(), kCubeId))); }
  bool StagedFolderExists() {
    return std::filesystem::exists(env.NativeOf(GetCubeObjectFolder(env.Folder(), kCubeId, true)));
  }

  CubeInstTest::Environment env;

 private:
  cube_info_test::ScopedStatisticsFactory statistics_{MakeHostStatistics};
  ComPtr<PublishObjectSource> source_;
};

// The statistics property a cube's own statistics copied from its job.
inline int32_t StatisticsValueOf(const CubeInfoRecord& record) {
  if (!record.queryStatistics) return -1;
  const auto fields = static_cast<CubeHost::QueryStatistics*>(record.queryStatistics.Get())->Fields();
  const auto found = fields.properties.find(kStatisticsProperty);
  return found == fields.properties.end() ? -1 : found->second.Get().lVal;
}

inline int32_t KBOf(PublishJob& job) {
  return static_cast<int32_t>((job.Inner()->Table()->ByteCount() + job.Inner()->IndexBytes()) >> 10);
}

}  // namespace CubePublishTest
