// Admin slot 24: the host hands over a batch that another node of the same
// project broadcast.
#include <string>

#include "CubeServer/manager/cube_manager.h"

HRESULT CLYRCubeManager::ReceiveClusterCubeChange(LONG count, LPCOLESTR senderNode, const ULONG* opCodes,
                                                  ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) {
  if (count < 1) return S_OK;
  if (senderNode == nullptr) return E_INVALIDARG;
  return hReceiveClusterCubeChange(count, std::u16string(senderNode), opCodes, cubeInfos, promptAnswers);
}
