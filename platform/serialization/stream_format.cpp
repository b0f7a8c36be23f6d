/*
 * Turns item tags into phrases for error texts.
 */
#include "platform/serialization/stream_format.h"

namespace ZrSerialization::format {

// Each phrase brings its own article, so it fits straight into a sentence. The results are string
// literals: never null and not to be freed. A byte without a case, such as 0x11, gives "an unknown
// item", so a new tag needs its case here.
const char16_t* TagName(uint8_t tag) {
  switch (tag) {
    case kInt8: return u"an Int8";
    case kUInt8: return u"a UInt8";
    case kInt16: return u"an Int16";
    case kUInt16: return u"a UInt16";
    case kInt32: return u"an Int32";
    case kUInt32: return u"a UInt32";
    case kInt64: return u"an Int64";
    case kUInt64: return u"a UInt64";
    case kBool: return u"a Bool";
    case kDouble: return u"a Double";
    case kDateTime: return u"a DateTime";
    case kGuid: return u"a GUID";
    case kNarrowText: return u"a narrow text";
    case kWideText: return u"a wide text";
    case kBuffer: return u"a buffer";
    case kVersionText: return u"a version text";
    case kBlockBegin: return u"a block header";
    case kBlockEnd: return u"the end of a block";
    case kStreamEnd: return u"the end of the stream";
    default: return u"an unknown item";
  }
}

}  // namespace ZrSerialization::format
