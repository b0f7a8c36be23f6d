// ZrCOMShared::CacheUserStruct: the user and database-connection record under
// which a cube was executed. It holds the pairs (database connection id,
// database login id) that the request road fills from the user's logins, and
// the warehouse login name. Two requests may share a cube only when their
// records match: the same pairs and the same warehouse login name. A record
// without pairs (connection mapping switched off) matches only another record
// without pairs.
//
// The record is a plain value: copies are independent, no lock is held. It
// is written in two forms with the same layout, one on the native block
// streams (SaveObj/LoadObj: cube-info files, bucket index files) and one on
// the COM block-stream adapters (SaveToBlockStream/LoadFromBlockStream:
// cube-info COM save and load):
//
//   block 3000
//     Int32   layout version (1)
//     Int32   pair count n (0 <= n, bounded by the bytes left in the block)
//     n x     GUID connection id, GUID login id (ascending)
//     text    warehouse login name
//   end block
//
// A reader skips whatever a later writer appends inside the block.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/types.h"

struct ICLYRWriteBlockStream;
struct ICLYRReadBlockStream;
struct SAFEARRAY;

namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

namespace ZrCOMShared {

// (database connection id, database login id).
using DBConnectionPair = std::pair<GUID, GUID>;
using DBConnectionPairSet = std::set<DBConnectionPair>;

class CacheUserStruct {
 public:
  static constexpr uint16_t kBlockId = 3000;
  static constexpr int32_t kLayoutVersion = 1;

  CacheUserStruct() = default;

  // Replaces the connection pairs.
  void set_DBConnectionID(const DBConnectionPairSet& pairs) { pairs_ = pairs; }
  void set_DBConnectionID(DBConnectionPairSet&& pairs) { pairs_ = std::move(pairs); }
  // The connection pairs, in ascending order.
  void get_DBConnectionID(DBConnectionPairSet& pairs) const { pairs = pairs_; }
  const DBConnectionPairSet& DBConnectionIDs() const { return pairs_; }
  // The connection ids as text: each 32-digit GUID text, in pair order,
  // separated by ";". One pair gives exactly one GUID text; none gives "".
  void get_DBConnectionID(std::u16string& text) const;
  // The login ids as text, in pair order, in the same form.
  void get_DBLoginID(std::u16string& text) const;

  void get_WHLoginName(std::u16string& name) const { name = warehouseLoginName_; }
  void put_WHLoginName(std::u16string name) { warehouseLoginName_ = std::move(name); }

  // Two new one-dimensional VT_BSTR arrays (lower bound 0), in pair order:
  // the connection ids and the login ids as 32-digit GUID texts. E_POINTER for
  // a null out-pointer, E_OUTOFMEMORY when an array cannot be made (neither
  // is then handed out).
  HRESULT GetDBConnection(SAFEARRAY** connectionIds, SAFEARRAY** loginIds) const;

  // Whether a cube executed under this record may serve a request made under
  // `other`: equal pairs and equal warehouse login names.
  bool Match(const CacheUserStruct& other) const { return Compare(other) == 0; }
  // A total order consistent with Match: negative, 0 or positive. Pairs are
  // compared as ordered sequences (GUIDs member-wise), then the names by
  // UTF-16 code units.
  int Compare(const CacheUserStruct& other) const;
  friend bool operator==(const CacheUserStruct& a, const CacheUserStruct& b) { return a.Compare(b) == 0; }

  bool IsEmpty() const { return pairs_.empty() && warehouseLoginName_.empty(); }

  // Native block streams: throw the stream library's exceptions. LoadObj
  // replaces *this only when the whole record was read; a damaged record
  // raises ZrSerialization::ReadStreamException and leaves *this unchanged.
  void SaveObj(ZrSerialization::WriteBlockStream& stream) const;
  void LoadObj(ZrSerialization::ReadBlockStream& stream);

  // COM adapters: status codes, never an exception. The first failing item
  // ends the call with its code. LoadFromBlockStream replaces *this only on
  // success; a wrong block id gives E_UNEXPECTED, a count that cannot be
  // right gives E_INVALIDARG.
  HRESULT SaveToBlockStream(ICLYRWriteBlockStream* stream) const;
  HRESULT LoadFromBlockStream(ICLYRReadBlockStream* stream);

 private:
  DBConnectionPairSet pairs_;
  std::u16string warehouseLoginName_;
};

}  // namespace ZrCOMShared
