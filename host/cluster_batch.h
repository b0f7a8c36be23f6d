// A cube-change batch as it travels between nodes: the sender, its
// incarnation and sequence number, the op codes, a snapshot of each cube info
// and each prompt-answer object's answers as text. The receiver gets cube
// infos of its own (CubeInfoSnapshot objects) that answer from the snapshot.
//
//   std::string bytes = EncodeBatch(batch);
//   ClusterBatch back;
//   if (!DecodeBatch(bytes, back, error)) ...   // damaged or hostile: refused
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/include/cube_info_interfaces.h"
#include "host/host_object.h"
#include "platform/com/guid.h"

namespace CubeHost {

// The values of one cube info.
struct CubeInfoValues {
  GUID id{};
  GUID definitionId{};
  GUID dataVersionId{};
  GUID relatedObjectId{};
  GUID definitionVersionId{};
  GUID ownerId{};
  std::u16string name;
  std::u16string promptDetails;
  std::u16string fileName;
  std::u16string serverName;
  std::u16string ownerName;
  int32_t status = 0;
  int32_t sizeKB = 0;
  int32_t persistedSizeKB = 0;
  int32_t totalHitCount = 0;
  int32_t hitCount = 0;
  int32_t useCount = 0;
  int32_t jobId = 0;
  double creationTime = 0;
  double updateTime = 0;
  double updateTimeLocal = 0;
  double lastHitTime = 0;
  int64_t count1 = 0;
  int64_t count2 = 0;
  bool definitionFlag = false;
  std::vector<int32_t> locales;
  std::vector<std::pair<GUID, GUID>> connections;  // (connection, login)
};

// Reads every value a receiver uses; a getter that fails leaves its default.
CubeInfoValues ReadCubeInfoValues(ICLYRCubeInfo* info);

struct ClusterBatch {
  GUID projectId{};
  std::u16string sender;
  uint64_t incarnation = 0;
  uint64_t sequence = 0;
  std::vector<uint32_t> opCodes;
  std::vector<CubeInfoValues> cubeInfos;
  std::vector<std::optional<std::u16string>> promptAnswers;  // the answers' text; none for a null object
};

std::string EncodeBatch(const ClusterBatch& batch);
// False with a clear text for bytes that are not a whole batch: a wrong
// magic, a length or count beyond the bytes left, arrays of different
// lengths, or bytes after the end.
bool DecodeBatch(const std::string& bytes, ClusterBatch& batch, std::string& error);

// A cube info that answers from its values.
class CubeInfoSnapshot : public HostObject<ICLYRCubeInfo> {
 public:
  explicit CubeInfoSnapshot(CubeInfoValues values) : values_(std::move(values)) {}

  HRESULT GetID(GUID* id) override;
  HRESULT GetDefinitionID(GUID* id) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Status(LONG* status) override;
  HRESULT get_Size(LONG* sizeKB) override;
  HRESULT get_TotalHitCount(LONG* count) override;
  HRESULT get_HitCount(LONG* count) override;
  HRESULT get_CreationTime(VARIANT* time) override;
  HRESULT get_UpdateTime(VARIANT* time) override;
  HRESULT get_UseCount(LONG* count) override;
  HRESULT get_JobID(LONG* jobId) override;
  HRESULT Save(ICLYRWriteBlockStream* stream, LONG version) override;
  HRESULT Load(ICLYRReadBlockStream* stream, LONG version) override;
  HRESULT get_PromptAnswers(BSTR* details) override;
  HRESULT get_FileName(BSTR* path) override;
  HRESULT GetDataVersionID(GUID* id) override;
  HRESULT get_ServerName(BSTR* name) override;
  HRESULT GetLocales(LONG* count, LONG** locales) override;
  HRESULT get_PersistedSize(LONG* sizeKB) override;
  HRESULT GetDBConnectionIDs(LONG* count, GUID** connectionIds, GUID** loginIds) override;
  HRESULT get_OwnerName(BSTR* name) override;
  HRESULT GetRelatedObjectID(GUID* id) override;
  HRESULT GetDefinitionVersionID(GUID* id) override;
  HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) override;
  HRESULT get_LastHitTime(VARIANT* time) override;
  HRESULT GetOwnerID(GUID* id) override;
  HRESULT GetUpdateTimeLocal(VARIANT* time) override;
  HRESULT get_Count1(LONG* count) override;
  HRESULT get_Count2(LONG* count) override;
  HRESULT GetDefinitionFlag(VARIANT_BOOL* flag) override;
  HRESULT GetCount1(LONGLONG* count) override;
  HRESULT GetCount2(LONGLONG* count) override;

  const CubeInfoValues& Values() const { return values_; }

 private:
  const CubeInfoValues values_;
};

}  // namespace CubeHost
