// The cube-info record of the cube-info file and of an exported cube, on the
// native block streams: block 1000 holding the items in this order.
//
//    1 GUID      cube instance id         15 text     owner name
//    2 GUID      data version id          16 Int32    locale count n
//    3 Int32     last update job id       17 n Int32  locale ids, ascending
//    4 GUID      definition id            18          user record
//    5 GUID      definition version id    19 GUID     related object id
//    6 Int32     status (transient bits   -- an older writer ends here --
//                cleared, 0x4 set)         20 DateTime last hit time
//    7 Int32     persisted size KB        21 Int32    statistics present (1/0)
//    -- a header-only read stops here --  22 block 1001: the statistics
//    8 Int32     total hit count          23 GUID     owner id
//    9 DateTime  creation time            24 Int32    count 1, low word
//   10 DateTime  update time              25 Int32    count 2, low word
//   11 text      name                     26 Bool     definition flag
//   12 text      cube file path           27 Int32    count 1, high word
//   13 text      prompt details           28 Int32    count 2, high word
//   14 text      server name
//
// Items 23 to 28 come in four optional groups (23, 24-25, 26, 27-28), each
// read only when the block holds more data. The counts change only when the
// whole tail is there.
#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_info_statistics.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/write_block_stream.h"

namespace ZrCOMShared {
namespace {

using ZrSerialization::ReadBlockStream;
using ZrSerialization::WriteBlockStream;

constexpr uint32_t StoredStatus(uint32_t status) {
  return (status & ~CubeInfoStatus::kTransientMask) | CubeInfoStatus::kFilesWritten;
}

int64_t CombineCount(int32_t high, int32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
}

void ReadLocaleIds(ReadBlockStream& stream, std::set<int32_t>& ids) {
  const int32_t count = stream.ReadInt32();
  // Each id takes at least five bytes (tag and value): a count beyond what
  // the stream could hold is damage, found before any id is read.
  if (count < 0 || static_cast<uint64_t>(count) * 5 > stream.GetTotalLength()) {
    ZrSerialization::Throw<ZrSerialization::ReadStreamException>(
        u"The cube-info record is damaged: it claims %1 locale ids.", count);
  }
  ids.clear();
  for (int32_t i = 0; i < count; ++i) ids.insert(stream.ReadInt32());
}

}  // namespace

HRESULT CLYRCubeInfo::WriteCubeInfoRecord(WriteBlockStream& stream) {
  ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
  const CubeInfoRecord& r = record_;
  stream.BeginBlock(kCubeInfoBlockId);
  stream.WriteGUID(r.cubeInstanceId);
  stream.WriteGUID(r.dataVersionId);
  stream.WriteInt32(r.lastUpdateJobId);
  stream.WriteGUID(r.definitionId);
  stream.WriteGUID(r.definitionVersionId);
  stream.WriteInt32(static_cast<int32_t>(StoredStatus(r.status)));
  stream.WriteInt32(r.persistedSizeKB);
  stream.WriteInt32(r.totalHitCount);
  stream.WriteDateTime(r.creationTime);
  stream.WriteDateTime(r.updateTime);
  stream.WriteWideString(r.name);
  stream.WriteWideString(r.cubeFilePath);
  stream.WriteWideString(r.promptDetails.View());
  stream.WriteWideString(r.serverName);
  stream.WriteWideString(r.ownerName.View());
  stream.WriteInt32(static_cast<int32_t>(r.localeIds.size()));
  for (const int32_t locale : r.localeIds) stream.WriteInt32(locale);
  r.user.SaveObj(stream);
  stream.WriteGUID(r.relatedObjectId);
  stream.WriteDateTime(r.lastHitTime);
  if (r.queryStatistics) {
    stream.WriteInt32(1);
    stream.BeginBlock(kCubeInfoStatisticsBlockId);
    if (const HRESULT hr = SaveStatistics(r.queryStatistics.Get(), stream); FAILED(hr)) return hr;
    stream.EndBlock();
  } else {
    stream.WriteInt32(0);
  }
  stream.WriteGUID(r.ownerId);
  stream.WriteInt32(static_cast<int32_t>(r.count1));
  stream.WriteInt32(static_cast<int32_t>(r.count2));
  stream.WriteBool(r.definitionFlag);
  stream.WriteInt32(static_cast<int32_t>(r.count1 >> 32));
  stream.WriteInt32(static_cast<int32_t>(r.count2 >> 32));
  stream.EndBlock();
  return S_OK;
}

HRESULT CLYRCubeInfo::ReadCubeInfoRecord(ReadBlockStream& stream, bool headerOnly) {
  return ReadIntoCopy([&](CubeInfoRecord& r) -> HRESULT {
    r.hitCount = 0;
    r.queryStatistics.Reset();

    const uint16_t blockId = stream.ReadBlockHeader();
    ZrSerialization::AutoReadBlockStreamCloser closer(stream);
    if (blockId != kCubeInfoBlockId) return E_UNEXPECTED;

    r.cubeInstanceId = stream.ReadGUID();
    r.dataVersionId = stream.ReadGUID();
    r.lastUpdateJobId = stream.ReadInt32();
    r.definitionId = stream.ReadGUID();
    r.definitionVersionId = stream.ReadGUID();
    // A file or a peer never makes a cube look loaded or being published.
    r.status = static_cast<uint32_t>(stream.ReadInt32()) & ~CubeInfoStatus::kTransientMask;
    r.persistedSizeKB = stream.ReadInt32();
    r.sizeKB = r.persistedSizeKB;
    if (headerOnly) return S_OK;

    r.totalHitCount = stream.ReadInt32();
    r.creationTime = stream.ReadDateTime();
    r.updateTime = stream.ReadDateTime();
    r.name = stream.ReadWideString();
    r.cubeFilePath = stream.ReadWideString();
    r.promptDetails = ZrCOM::Bstr(stream.ReadWideString());
    r.serverName = stream.ReadWideString();
    r.ownerName = ZrCOM::Bstr(stream.ReadWideString());
    ReadLocaleIds(stream, r.localeIds);
    r.user.LoadObj(stream);
    r.relatedObjectId = stream.ReadGUID();

    if (!stream.HasMoreData()) {
      // A record of an older writer: its data counts as ready.
      r.status |= CubeInfoStatus::kDataReady;
      return S_OK;
    }
    r.lastHitTime = stream.ReadDateTime();
    if (stream.ReadInt32() != 0) {
      const uint16_t statisticsId = stream.ReadBlockHeader();
      ZrSerialization::AutoReadBlockStreamCloser statisticsCloser(stream);
      if (statisticsId != kCubeInfoStatisticsBlockId) return E_UNEXPECTED;
      if (const HRESULT hr = LoadStatistics(stream, r.queryStatistics); FAILED(hr)) return hr;
    }

    if (!stream.HasMoreData()) return S_OK;
    r.ownerId = stream.ReadGUID();
    if (!stream.HasMoreData()) return S_OK;
    const int32_t low1 = stream.ReadInt32();
    const int32_t low2 = stream.ReadInt32();
    if (!stream.HasMoreData()) return S_OK;
    r.definitionFlag = stream.ReadBool();
    if (!stream.HasMoreData()) return S_OK;
    const int32_t high1 = stream.ReadInt32();
    const int32_t high2 = stream.ReadInt32();
    r.count1 = CombineCount(high1, low1);
    r.count2 = CombineCount(high2, low2);
    return S_OK;
  });
}

}  // namespace ZrCOMShared
