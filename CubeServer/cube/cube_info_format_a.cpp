// The COM save and load of a cube info, on the COM block-stream adapters:
// block 1000 holding, in this order,
//
//    1 Int32 format version (the caller's)   17 GUID  definition id
//    2 GUID  cube instance id                18 GUID  definition version id
//    3 Int32 status (all 32 bits)            19 BSTR  cube file path
//    4 Int32 size KB                         20 BSTR  prompt details
//    5 BSTR  name                            21 BSTR  server name
//    6 Int32 use count                       22 Int32 persisted size KB
//    7 Int32 last update job id              23       user record
//    8 Int32 hit count                       24 GUID  related object id
//    9 Int32 total hit count                 25 Int32 statistics present (1/0)
//   10 DATE  creation time                   26 block 1001: the statistics
//   11 DATE  update time                     27 GUID  owner id
//   12 BSTR  owner name                      28 Int32 count 1, low word
//   13 Int32 locale count n                  29 Int32 count 2, low word
//   14 n Int32 locale ids, ascending         30 Bool  definition flag
//   15 DATE  last hit time                   31 Int32 count 1, high word
//   -- version 1 ends here --                32 Int32 count 2, high word
//   16 GUID  data version id
//
// Items 30-32 are an optional tail; without it each count is its low word
// sign-extended and the flag stays.
#include "CubeServer/cube/cube_info.h"
#include "CubeServer/include/com_entry_guard.h"
#include "platform/comshared/com_stream_items.h"
#include "platform/com/query_statistics_factory.h"

namespace ZrCOMShared {
namespace {

// An Int32 item: its tag and four bytes.
constexpr uint64_t kInt32ItemBytes = 5;

constexpr LONG kVersionOne = 1;

int64_t CombineCount(LONG high, LONG low) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
}

void WriteVersionOneItems(ComItemWriter& out, LONG version, const CubeInfoRecord& r) {
  out.Int(version)
      .Guid(r.cubeInstanceId)
      .Int(static_cast<LONG>(r.status))
      .Int(r.sizeKB)
      .Text(r.name)
      .Int(r.useCount)
      .Int(r.lastUpdateJobId)
      .Int(r.hitCount)
      .Int(r.totalHitCount)
      .Date(r.creationTime)
      .Date(r.updateTime)
      .Text(r.ownerName.View())
      .Int(static_cast<LONG>(r.localeIds.size()));
  for (const int32_t locale : r.localeIds) out.Int(locale);
  out.Date(r.lastHitTime);
}

void ReadVersionOneItems(ComItemReader& in, CubeInfoRecord& r) {
  LONG status = 0;
  in.Guid(r.cubeInstanceId)
      .Int(status)
      .Int(r.sizeKB)
      .Text(r.name)
      .Int(r.useCount)
      .Int(r.lastUpdateJobId)
      .Int(r.hitCount)
      .Int(r.totalHitCount)
      .Date(r.creationTime)
      .Date(r.updateTime)
      .Text(r.ownerName);
  r.status = static_cast<uint32_t>(status);
  LONG count = 0;
  in.Count(count, kInt32ItemBytes);
  if (SUCCEEDED(in.Result())) r.localeIds.clear();
  for (LONG i = 0; i < count && SUCCEEDED(in.Result()); ++i) {
    LONG locale = 0;
    in.Int(locale);
    if (SUCCEEDED(in.Result())) r.localeIds.insert(locale);
  }
  in.Date(r.lastHitTime);
}

HRESULT ReadStatistics(ComItemReader& in, ZrCOM::ComPtr<ICLYRQueryStatistics>& statistics) {
  ZrCOM::ComPtr<ICLYRQueryStatistics> created;
  if (const HRESULT hr = NewQueryStatisticsInstance(created.Receive()); FAILED(hr)) return hr;
  if (!created) return E_OUTOFMEMORY;
  USHORT blockId = 0;
  in.BlockHeader(blockId);
  if (FAILED(in.Result())) return in.Result();
  if (blockId != kCubeInfoStatisticsBlockId) return E_UNEXPECTED;
  in.Step([&] { return created->Load(in.Stream()); }).EndBlock();
  if (SUCCEEDED(in.Result())) statistics = std::move(created);
  return in.Result();
}

}  // namespace

HRESULT CLYRCubeInfo::Save(ICLYRWriteBlockStream* stream, LONG version) {
  ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
  return SaveFormatA(stream, version);
}

HRESULT CLYRCubeInfo::SaveFormatA(ICLYRWriteBlockStream* stream, LONG version) {
  return GuardComEntry("CLYRCubeInfo::Save", [&] {
    const CubeInfoRecord& r = record_;
    ComItemWriter out(stream);
    out.BeginBlock(kCubeInfoBlockId);
    WriteVersionOneItems(out, version, r);
    if (version != kVersionOne) {
      out.Guid(r.dataVersionId)
          .Guid(r.definitionId)
          .Guid(r.definitionVersionId)
          .Text(r.cubeFilePath)
          .Text(r.promptDetails.View())
          .Text(r.serverName)
          .Int(r.persistedSizeKB)
          .Step([&] { return r.user.SaveToBlockStream(stream); })
          .Guid(r.relatedObjectId)
          .Int(r.queryStatistics ? 1 : 0);
      if (r.queryStatistics) {
        out.BeginBlock(kCubeInfoStatisticsBlockId)
            .Step([&] { return r.queryStatistics->Save(stream); })
            .EndBlock();
      }
      // The tail is checked like every other item: a record cut short must
      // not be reported as saved.
      out.Guid(r.ownerId)
          .Int(static_cast<LONG>(r.count1))
          .Int(static_cast<LONG>(r.count2))
          .Bool(r.definitionFlag)
          .Int(static_cast<LONG>(r.count1 >> 32))
          .Int(static_cast<LONG>(r.count2 >> 32));
    }
    out.EndBlock();
    return out.Result();
  });
}

HRESULT CLYRCubeInfo::Load(ICLYRReadBlockStream* stream, LONG version) {
  return GuardComEntry("CLYRCubeInfo::Load", [&] {
    return ReadIntoCopy([&](CubeInfoRecord& r) -> HRESULT {
      ComItemReader in(stream);
      USHORT blockId = 0;
      in.BlockHeader(blockId);
      if (FAILED(in.Result())) return in.Result();
      if (blockId != kCubeInfoBlockId) return E_UNEXPECTED;
      LONG storedVersion = 0;
      in.Int(storedVersion);
      if (FAILED(in.Result())) return in.Result();
      if (storedVersion != version) return E_INVALIDARG;

      ReadVersionOneItems(in, r);
      if (version != kVersionOne) {
        LONG statisticsPresent = 0;
        in.Guid(r.dataVersionId)
            .Guid(r.definitionId)
            .Guid(r.definitionVersionId)
            .Text(r.cubeFilePath)
            .Text(r.promptDetails)
            .Text(r.serverName)
            .Int(r.persistedSizeKB)
            .Step([&] { return r.user.LoadFromBlockStream(stream); })
            .Guid(r.relatedObjectId)
            .Int(statisticsPresent);
        if (FAILED(in.Result())) return in.Result();
        r.queryStatistics.Reset();
        if (statisticsPresent != 0) {
          if (const HRESULT hr = ReadStatistics(in, r.queryStatistics); FAILED(hr)) return hr;
        }
        LONG low1 = 0;
        LONG low2 = 0;
        in.Guid(r.ownerId).Int(low1).Int(low2);
        if (in.HasMoreData()) {
          LONG high1 = 0;
          LONG high2 = 0;
          in.Bool(r.definitionFlag).Int(high1).Int(high2);
          r.count1 = CombineCount(high1, low1);
          r.count2 = CombineCount(high2, low2);
        } else {
          r.count1 = low1;
          r.count2 = low2;
        }
      }
      in.EndBlock();
      return in.Result();
    });
  });
}

}  // namespace ZrCOMShared
