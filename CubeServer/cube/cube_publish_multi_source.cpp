/*
 * Keeps two process-wide function pointers and forwards each conversion or table set-up call to
 * the one installed at that moment.
 */
#include "CubeServer/cube/cube_publish_multi_source.h"

#include <atomic>

#include "CubeServer/include/host/object_info.h"

namespace ZrCOMShared {
namespace {

using Convert = decltype(MultiSourceCubeLibrary::convert);
using InitTables = decltype(MultiSourceCubeLibrary::initTableStateInfoMap);

std::atomic<Convert> g_convert{nullptr};
std::atomic<InitTables> g_initTables{nullptr};

}  // namespace

MultiSourceCubeLibrary SetMultiSourceCubeLibrary(MultiSourceCubeLibrary library) {
  MultiSourceCubeLibrary previous;
  previous.convert = g_convert.exchange(library.convert);
  previous.initTableStateInfoMap = g_initTables.exchange(library.initTableStateInfoMap);
  return previous;
}

HRESULT ConvertToMultiSourceCube(ICLYRObjectInfo* definition, ICLYRObjectInfo** converted,
                                 ICLYRObjectContext* context) {
  if (converted == nullptr) return E_POINTER;
  *converted = nullptr;
  // One load serves both the test and the call, so removing the library on another thread cannot
  // make the pointer null in between.
  const Convert convert = g_convert.load();
  if (convert == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT hr = convert(definition, converted, context);
  // Success codes other than 0 count too: if the library answers 1 and still hands out an object,
  // that reference is released and the caller gets 1 with null.
  if (hr != S_OK && *converted != nullptr) {
    // Only a conversion hands out a converted definition.
    (*converted)->Release();
    *converted = nullptr;
  }
  return hr;
}

HRESULT InitTableStateInfoMap(ICLYRReportInstance* reportInstance) {
  const InitTables initTables = g_initTables.load();
  return initTables == nullptr ? CLASS_E_CLASSNOTAVAILABLE : initTables(reportInstance);
}

}  // namespace ZrCOMShared
