// Module-level values besides the module globals: the no-date value and the
// set of sample-cube object ids.
//
// The sample-cube set is filled by the cube manager at its initialisation
// (while the set is still empty) and read when a cube enters the pool and by
// the import. Its lock reports category 504 with the sample-set variant, so
// it may be taken under a look-up bucket.
#pragma once

#include <memory>
#include <set>

#include "CubeServer/include/guid_functions.h"
#include "platform/datatype/date_time.h"
#include "platform/synch/critical_section.h"

// The date the cube-info getters read as no date at all.
inline constexpr ZrDataType::DateTime kNoDate{0.0};

class SampleCubeFilterSet {
 public:
  SampleCubeFilterSet();
  SampleCubeFilterSet(const SampleCubeFilterSet&) = delete;
  SampleCubeFilterSet& operator=(const SampleCubeFilterSet&) = delete;

  bool Contains(const GUID& objectId) const;
  bool Empty() const;
  // Adds the ids unless the set has been filled meanwhile; true when added.
  bool FillIfEmpty(const std::set<GUID, GuidLessC>& objectIds);

 private:
  std::unique_ptr<ZrSynch::CriticalSection> lock_;
  std::set<GUID, GuidLessC> objectIds_;  // guarded by lock_
};

SampleCubeFilterSet& GetSampleCubeFilterSet();
