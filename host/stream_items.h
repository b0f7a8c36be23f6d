// How the stand-in's objects write their content into COM block streams and
// read it back: prompt answers, query statistics and cube tables. Each read
// either gives the whole content or fails with the stream's code (or
// E_INVALIDARG for content of the wrong shape) and leaves the output as it was.
#pragma once

#include <memory>

#include "host/cube_table.h"
#include "host/prompt_answers.h"
#include "host/query_statistics.h"
#include "platform/serialization/com_block_stream.h"

namespace CubeHost {

HRESULT WritePromptAnswers(ICLYRWriteBlockStream* stream, const PromptAnswerList& answers);
HRESULT ReadPromptAnswers(ICLYRReadBlockStream* stream, PromptAnswerList& answers);

HRESULT WriteQueryStatistics(ICLYRWriteBlockStream* stream, const QueryStatisticsFields& statistics);
HRESULT ReadQueryStatistics(ICLYRReadBlockStream* stream, QueryStatisticsFields& statistics);

// A table or none (null).
HRESULT WriteCubeTable(ICLYRWriteBlockStream* stream, const CubeTable* table);
HRESULT ReadCubeTable(ICLYRReadBlockStream* stream, std::shared_ptr<const CubeTable>& table);

// Texts as BSTR items.
HRESULT WriteText(ICLYRWriteBlockStream* stream, std::u16string_view text);
HRESULT ReadText(ICLYRReadBlockStream* stream, std::u16string& text);

}  // namespace CubeHost
