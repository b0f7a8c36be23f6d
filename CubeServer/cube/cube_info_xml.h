// The XML description of one cube info: an element "cui" with its
// attributes and, in the detailed form, the query statistics as a child
// "qstats". Names, paths, prompt and SQL texts are attribute values only;
// the DOM escapes them and replaces characters XML cannot carry.
//
// The record functions read a CubeInfoRecord the caller holds still (a cube
// instance passes its own record under its object lock); the CLYRCubeInfo
// overload copies the record under the object lock and writes without it.
#pragma once

#include <cstdint>
#include <string_view>

#include "CubeServer/cube/cube_info_record.h"
#include "platform/com/types.h"
#include "platform/xml/xml_dom.h"
#include "platform/xml/xml_dom_helpers.h"

namespace ZrCOMShared {
class CLYRCubeInfo;
}

// Creates `name` in `document` and appends it to `parent`.
using ZrXml::AppendChildElement;

// The level that adds the detailed attributes and "qstats".
inline constexpr int32_t kCubeInfoDetailLevel = 4;

// Appends "cui" to `parent` with, in this order: "cname", "status" (without
// the key-type bits), "sz", "hct", "hhct", "cube_id", "ct", "utm", "htm"
// (only when the total hit count is not 0), "pn", "pgd", "cube_defn_id",
// "un"; and at level 4 only "lujid", "fn", "ovct", "user_id" (owner id not
// null), "dl" (locale ids ascending, each followed by one blank; not when
// there are none), "dbloginid", "dbcid", "pa", "wdbloginid" (each only when
// not empty) and the child "qstats" when the cube holds statistics (its
// failure is ignored). Dates read "yyyy-mm-dd hh:mm:ss".
//
// 0, or the first failing DOM call's code; the attributes set until then stay.
HRESULT AppendCubeInfoXMLDescription(IXMLDOMDocument* document, IXMLDOMNode* parent,
                                     const ZrCOMShared::CubeInfoRecord& record, std::u16string_view projectName,
                                     std::u16string_view projectGuidText, int32_t level);
HRESULT AppendCubeInfoXMLDescription(IXMLDOMDocument* document, IXMLDOMNode* parent, ZrCOMShared::CLYRCubeInfo& info,
                                     std::u16string_view projectName, std::u16string_view projectGuidText,
                                     int32_t level);

// Appends "qstats" to `cui`: the statistics' properties as they give them
// ("nptotal" 1, "nsqlp" 16, "naep" 18, "sqldur" 17, "aedur" 20, "odur" 8,
// "stt" 64 and "ft" 65 as dates, "ntt" 32, "emsg" 24, "data_st" 40), the
// record's two counts ("nrows", "ncols", VT_I8), then the child "atbls" with
// "cn" and one "atbl" ("tbn") per item of list 36, and the child "qps" with
// "cn" and one "qp" per item of list 34 ("psn" from 1, "sqltp" 1, "stt" 4,
// "ft" 8, "dur" 16, "nrows" 17, "ncols" 18, "ptblcn" 32, "qry" 2). An item
// without the expected interface gets its element without those attributes.
//
// 0 (also without statistics: nothing is appended), or the first failing
// call's code.
HRESULT AppendQueryStatisticsXML(IXMLDOMDocument* document, IXMLDOMElement* cui,
                                 const ZrCOMShared::CubeInfoRecord& record);
