// The persist interface of a cube's report instance: it saves the instance
// (its state and its cube data) into a COM write block stream and loads it
// back from a COM read block stream. A load gives back exactly what the save
// wrote. Non-zero results are failures.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRObjectSource;
struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;

namespace PersistFlag {
inline constexpr LONG kSaveFlags = 0x4013F00;        // first flag word of a save
inline constexpr LONG kSaveExtra = 0x4000003;        // always in the second flag word
inline constexpr LONG kHeaderOnly = 0x20000000;      // second flag word: no cube data
inline constexpr LONG kPartialLoad = 0x80000;        // load: state only, no cube data
inline constexpr LONG kLoadMultiSource = 0x5000000;  // load with a multi-source wish
inline constexpr LONG kLoadPlain = 0x4000000;        // load otherwise
}  // namespace PersistFlag

struct ICLYRReportInstancePersist : IUnknown {
  COM_INTERFACE_IID(ICLYRReportInstancePersist, "A8E39F6D-CAE5-421F-B5A3-0CF317F42467");
  static constexpr std::string_view kName = "ICLYRReportInstancePersist";

  virtual HRESULT Load(ICLYRReadBlockStream* stream, ICLYRObjectSource* source, LONG flags) = 0;  // 4
  virtual HRESULT Save(ICLYRWriteBlockStream* stream, LONG flags, LONG extraFlags, LONG reserved,
                       IUnknown* saveObject) = 0;                                                // 5

  static constexpr HostOperation kOperations[] = {
      {4, "Load"},
      {5, "Save"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRReportInstancePersist::kOperations));
