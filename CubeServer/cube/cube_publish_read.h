// The host reads of publishing: everything a cube takes from an executed
// report instance, gathered before the cube changes, so that a failing host
// call ends publishing with the cube as it was. The steps that convert the
// report's definition to the multi-source form and reset its object context
// are part of the reading: they run before the cube changes too.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"

struct ICLYRObjectContext;
struct ICLYRObjectSource;
struct ICLYRQueryStatistics;
struct ICLYRReportDefinition;
struct ICLYRReportInstance;
struct ICLYRSourceObject;

namespace CubePublish {

// Bit 0 of the options: the cube keeps no prompt details.
inline constexpr LONG kOptionNoPromptDetails = 0x1;
// Bit 0x10 of the publish flags: the report's cube definition is saved first.
inline constexpr LONG kPublishFlagSaveDefinition = 0x10;
// The locale a user without one of their own reads names in.
inline constexpr LONG kDefaultUserLocale = 1024;

struct PublishRequest {
  ICLYRReportInstance* reportInstance = nullptr;
  ICLYRObjectSource* objectSource = nullptr;
  LONG options = 0;
  LONG nameLocale = 0;
  bool multiSourceDefault = false;
  // The cube's status before publishing and its id (for the log records).
  uint32_t oldStatus = 0;
  GUID cubeId{};
};

struct CubeOwner {
  bool found = false;  // the report instance's session has a user
  ZrCOM::Bstr name;
  GUID id{};
  LONG locale = kDefaultUserLocale;
};

struct ExecutedReport {
  LONG jobId = 0;
  int64_t dataBytes = 0;
  GUID definitionId{};
  GUID definitionVersionId{};
  std::u16string name;
  ZrCOM::ComPtr<ICLYRQueryStatistics> statistics;  // null: the cube keeps none
  ZrCOM::Bstr promptDetails;                       // null: none
  GUID relatedObjectId{};
  int64_t count1 = 0;
  int64_t count2 = 0;
  LONG executionFlags = 0;
  bool multiSource = false;
  bool definitionFlag = false;
  CubeOwner owner;
};

// Everything publishing reads, in the order of the host calls; the first
// failure is returned (logged-only failures are logged here).
HRESULT ReadExecutedReport(const PublishRequest& request, ExecutedReport& report);

// The user behind the report instance's session. A missing session or user
// leaves `owner.found` false; no result of these calls fails.
void ReadCubeOwner(ICLYRReportInstance* reportInstance, CubeOwner& owner, bool withLocale);

// The two counts of the report's table (data object 26, its table 3, the
// counts 35 and 36). E_UNEXPECTED without data object, E_POINTER without
// table, else the host's failure.
HRESULT ReadDataCounts(ICLYRReportInstance* reportInstance, int64_t& count1, int64_t& count2);

// A copy of the report instance's statistics for the cube. Publishing keeps
// going when there are none or the copy fails (logged); the duplication of an
// exported cube fails instead (`strict`), with E_UNEXPECTED when there are no
// statistics or no new object can be made.
HRESULT CopyReportStatistics(ICLYRReportInstance* reportInstance, const GUID& cubeId, bool strict,
                             ZrCOM::ComPtr<ICLYRQueryStatistics>& copy);

// Step 13: whether the cube becomes multi-source, converting the report's
// definition when the project allows it.
HRESULT DecideMultiSource(const PublishRequest& request, ICLYRReportDefinition* definition, ICLYRSourceObject* source,
                          ICLYRObjectContext* context, bool& multiSource);

}  // namespace CubePublish
