/*
 * Holds one replaceable factory pointer in an atomic and creates statistics objects through it.
 */
#include "platform/com/query_statistics_factory.h"

#include <atomic>

namespace ZrCOMShared {
namespace {

std::atomic<QueryStatisticsFactory> g_factory{nullptr};

}  // namespace

QueryStatisticsFactory SetQueryStatisticsFactory(QueryStatisticsFactory factory) { return g_factory.exchange(factory); }

HRESULT NewQueryStatisticsInstance(ICLYRQueryStatistics** statistics) {
  if (statistics == nullptr) return E_POINTER;
  *statistics = nullptr;
  // One load serves both the null check and the call, so a concurrent swap cannot slip a null
  // between them.
  const QueryStatisticsFactory factory = g_factory.load();
  if (factory == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT hr = factory(statistics);
  if (FAILED(hr)) *statistics = nullptr;
  return hr;
}

}  // namespace ZrCOMShared
