// What the cluster's change handling shares: reading a cube info's values and
// building the look-up keys of another node's cube.
#pragma once

#include <optional>
#include <string>

#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/manager/tables/cube_lookup_key.h"
#include "CubeServer/manager/tables/cube_lookup_l2_key.h"
#include "platform/com/com_ptr.h"

struct ICLYRPromptAnswers;

namespace ClusterChange {

GUID CubeIdOf(ICLYRCubeInfo* info);
// The server name a cube info names (empty when it names none).
std::u16string ServerNameOf(ICLYRCubeInfo* info);
// The update time as an OLE date; none when it cannot be read.
std::optional<double> UpdateTimeOf(ICLYRCubeInfo* info);

// The prompt-answer interface of a message's object (null when there is none).
ZrCOM::ComPtr<ICLYRPromptAnswers> PromptAnswersOf(IUnknown* object);
// The level-2 key: empty, or holding the prompt answers when there are any.
// A failing count or key call gives its code.
HRESULT BuildLevel2Key(ICLYRPromptAnswers* prompt, CLYRReportCacheL2MapKey& key);
// The level-1 key from the cube info's locales and connections.
HRESULT BuildLevel1Key(ICLYRCubeInfo* info, CubeLKUPL1Key& key);

}  // namespace ClusterChange
