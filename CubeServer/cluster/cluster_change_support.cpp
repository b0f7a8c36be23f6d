/*
 * Reads single values from a cube info and builds the two look-up keys for a cube. The value
 * readers turn a null object or failed call into an empty result, whereas the key builders return
 * the failure code, so a caller can tell an empty key from one that could not be built.
 */
#include "CubeServer/cluster/cluster_change_support.h"

#include <set>

#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/comshared/cache_user_struct.h"

namespace ClusterChange {

GUID CubeIdOf(ICLYRCubeInfo* info) {
  GUID id = GUID_NULL;
  if (info != nullptr && FAILED(info->GetID(&id))) id = GUID_NULL;
  return id;
}

std::u16string ServerNameOf(ICLYRCubeInfo* info) {
  ZrCOM::Bstr name;
  if (info == nullptr || FAILED(info->get_ServerName(name.Receive())) || name.Get() == nullptr) return {};
  return name.ToU16String();
}

std::optional<double> UpdateTimeOf(ICLYRCubeInfo* info) {
  ZrCOM::Variant time;
  // A variant of another type also counts as no time, since its date member would not be valid to
  // read.
  if (info == nullptr || FAILED(info->get_UpdateTime(time.Receive())) || time.Type() != VT_DATE) return std::nullopt;
  return time.Get().date;
}

ZrCOM::ComPtr<ICLYRPromptAnswers> PromptAnswersOf(IUnknown* object) {
  ZrCOM::ComPtr<ICLYRPromptAnswers> prompt;
  if (object != nullptr) ZrCOM::ComPtr<IUnknown>(object).As(&prompt);
  return prompt;
}

HRESULT BuildLevel2Key(ICLYRPromptAnswers* prompt, CLYRReportCacheL2MapKey& key) {
  // Reset first, so no prompt or no answers leaves an empty key and not the caller's old one.
  key = CLYRReportCacheL2MapKey();
  if (prompt == nullptr) return S_OK;
  LONG count = 0;
  if (const HRESULT hr = prompt->GetAnswerCount(&count); FAILED(hr)) return hr;
  if (count <= 0) return S_OK;
  const HRESULT hr = key.SetDefinition(prompt);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT BuildLevel1Key(ICLYRCubeInfo* info, CubeLKUPL1Key& key) {
  std::set<int32_t> localeIds;
  ZrCOMShared::CacheUserStruct user;
  if (const HRESULT hr = GetL1KeyFromCubeInfo(info, localeIds, user); FAILED(hr)) return hr;
  // Assigned only after a successful read; on failure the caller's key is unchanged.
  key = CubeLKUPL1Key(std::move(localeIds), std::move(user));
  return S_OK;
}

}  // namespace ClusterChange
