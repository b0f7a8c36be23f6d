// Publishing an executed report instance into its cube.
//
// CLYRCubeInst::Publish (cube_publish.cpp) takes the executed data into a
// copy of the pooled instance: it reads everything the cube keeps about the
// execution from the report instance first (cube_publish_read.cpp), so that
// a failing host call leaves the copy as it was, then sets the copy's fields
// in one stretch under its object lock. The job's staged object files are
// published later, once, when the caller swaps the copy into the pool
// (CLYRCubeInst::ReplaceWith). CLYRCubeInst::InitDuplicate fills a brand-new
// instance from a report instance in the same way, for an export.
//
// The helpers below use nothing of a cube instance; publishing runs them.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"

struct ICLYRItemCollection;
struct ICLYRObjectSource;
struct ICLYRReportInstance;

namespace CubePublish {

// Saves the report's cube definition to the metadata through the report
// instance's definition saver, with the values of an item-list definition's
// items set to 0 for the save and put back afterwards. 0 when the report has
// no definition; E_INVALIDARG without a report instance; E_NOINTERFACE when
// the report instance has no definition holder or saver, or the definition
// no object information; else the host's code.
HRESULT PersistCubeDefinition(ICLYRReportInstance* reportInstance);

// Sets every item's value to `value`, which then holds item 1's previous
// value. Nothing changes when item 1 already has `value`; an empty collection
// sets `value` to 0. A null collection gives 0 and changes nothing.
HRESULT ReplaceItemValues(ICLYRItemCollection* items, LONG& value);

// The id of the object the metadata relates to the report's definition
// (through the project's related-object search); null when there is none.
// 0x8004120C when the report gives no definition or the definition no object
// information; E_POINTER when the search object is missing; E_FAIL when a
// found entry lacks its member.
HRESULT FindRelatedObjectId(ICLYRReportInstance* reportInstance, ICLYRObjectSource* objectSource,
                            GUID* relatedObjectId);

}  // namespace CubePublish
