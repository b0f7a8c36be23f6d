/*
 * Holds a set of connection and login GUID pairs with a warehouse login name, and renders,
 * compares and serializes them. There are two ways to save and load: one uses the native block
 * streams and reports damage by throwing, the other uses the COM stream interfaces and returns an
 * HRESULT. Both handle the items in the same order: block id, layout version, pair count, pairs,
 * name; a change to that order belongs in all four methods. Loading fills a local object and moves
 * it into place last, so a failed load leaves the record as it was.
 */
#include "platform/comshared/cache_user_struct.h"

#include <compare>
#include <new>

#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/comshared/com_stream_items.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/write_block_stream.h"

namespace ZrCOMShared {
namespace {

constexpr char16_t kTextSeparator = u';';
// Two GUID items, each a tag and 16 bytes.
constexpr uint64_t kMinPairBytes = 2 * 17;

// Both ID texts come from the same set in the same order, so entry n of one belongs to entry n of
// the other. Two pairs give "first;second", with no separator at the end.
template <class Pick>
std::u16string JoinGuids(const DBConnectionPairSet& pairs, Pick pick) {
  std::u16string text;
  for (const DBConnectionPair& pair : pairs) {
    if (!text.empty()) text.push_back(kTextSeparator);
    text += ZrBase::Guid2String(pick(pair));
  }
  return text;
}

// A VT_BSTR vector of the picked GUIDs as text; null when memory is short.
template <class Pick>
SAFEARRAY* GuidTextArray(const DBConnectionPairSet& pairs, Pick pick) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(pairs.size()));
  if (array == nullptr) return nullptr;
  try {
    LONG index = 0;
    for (const DBConnectionPair& pair : pairs) {
      const ZrCOM::Bstr text(ZrBase::Guid2String(pick(pair)));
      // A failed put is turned into bad_alloc so that it shares the handler below, which destroys
      // the partly filled array.
      if (FAILED(SafeArrayPutElement(array, &index, text.Get()))) throw std::bad_alloc();
      ++index;
    }
  } catch (const std::bad_alloc&) {
    SafeArrayDestroy(array);
    return nullptr;
  }
  return array;
}

int ToSign(std::strong_ordering order) {
  if (order < 0) return -1;
  if (order > 0) return 1;
  return 0;
}

}  // namespace

void CacheUserStruct::get_DBConnectionID(std::u16string& text) const {
  text = JoinGuids(pairs_, [](const DBConnectionPair& pair) { return pair.first; });
}

void CacheUserStruct::get_DBLoginID(std::u16string& text) const {
  text = JoinGuids(pairs_, [](const DBConnectionPair& pair) { return pair.second; });
}

HRESULT CacheUserStruct::GetDBConnection(SAFEARRAY** connectionIds, SAFEARRAY** loginIds) const {
  if (connectionIds == nullptr || loginIds == nullptr) return E_POINTER;
  *connectionIds = nullptr;
  *loginIds = nullptr;
  SAFEARRAY* connections = GuidTextArray(pairs_, [](const DBConnectionPair& pair) { return pair.first; });
  SAFEARRAY* logins = GuidTextArray(pairs_, [](const DBConnectionPair& pair) { return pair.second; });
  // The caller gets both arrays or neither, and the out-parameters stay null on failure.
  if (connections == nullptr || logins == nullptr) {
    SafeArrayDestroy(connections);
    SafeArrayDestroy(logins);
    return E_OUTOFMEMORY;
  }
  *connectionIds = connections;
  *loginIds = logins;
  return S_OK;
}

int CacheUserStruct::Compare(const CacheUserStruct& other) const {
  // The pairs decide first and the name only breaks a tie. Sets compare element by element, so
  // with A before B, {A} sorts before {A, B}, but {B} sorts after {A, B} despite being shorter.
  if (const int pairs = ToSign(pairs_ <=> other.pairs_); pairs != 0) return pairs;
  return ToSign(warehouseLoginName_ <=> other.warehouseLoginName_);
}

void CacheUserStruct::SaveObj(ZrSerialization::WriteBlockStream& stream) const {
  stream.BeginBlock(kBlockId);
  stream.WriteInt32(kLayoutVersion);
  stream.WriteInt32(static_cast<int32_t>(pairs_.size()));
  for (const DBConnectionPair& pair : pairs_) {
    stream.WriteGUID(pair.first);
    stream.WriteGUID(pair.second);
  }
  stream.WriteWideString(warehouseLoginName_);
  stream.EndBlock();
}

void CacheUserStruct::LoadObj(ZrSerialization::ReadBlockStream& stream) {
  using ZrSerialization::ReadStreamException;
  using ZrSerialization::Throw;
  const uint16_t blockId = stream.ReadBlockHeader();
  ZrSerialization::AutoReadBlockStreamCloser closer(stream);
  if (blockId != kBlockId) Throw<ReadStreamException>(u"The user record is damaged: block %1 instead of %2.", blockId, kBlockId);
  const int32_t version = stream.ReadInt32();
  // Only older versions are refused. A newer one is read as far as this layout goes, so later
  // layouts may only append items.
  if (version < kLayoutVersion) Throw<ReadStreamException>(u"The user record is damaged: layout version %1.", version);
  const int32_t count = stream.ReadInt32();
  // Refuses an implausible count before the loop starts: 100 pairs need at least 3400 bytes. The
  // cast comes before the multiplication because the product can exceed 32 bits. The bound uses
  // the length of the whole stream, so it is a coarse one.
  if (count < 0 || static_cast<uint64_t>(count) * kMinPairBytes > stream.GetTotalLength()) {
    Throw<ReadStreamException>(u"The user record is damaged: it claims %1 connection pairs.", count);
  }
  CacheUserStruct loaded;
  for (int32_t i = 0; i < count; ++i) {
    // Read in separate statements because the evaluation order of function arguments is
    // unspecified; two reads inside emplace could swap the GUIDs.
    const GUID connection = stream.ReadGUID();
    const GUID login = stream.ReadGUID();
    loaded.pairs_.emplace(connection, login);
  }
  loaded.warehouseLoginName_ = stream.ReadWideString();
  stream.EndBlock();  // skips what a later layout appends; damage there throws here
  *this = std::move(loaded);
}

HRESULT CacheUserStruct::SaveToBlockStream(ICLYRWriteBlockStream* stream) const {
  try {
    ComItemWriter out(stream);
    out.BeginBlock(kBlockId).Int(kLayoutVersion).Int(static_cast<LONG>(pairs_.size()));
    for (const DBConnectionPair& pair : pairs_) out.Guid(pair.first).Guid(pair.second);
    out.Text(warehouseLoginName_).EndBlock();
    // The chained calls above are not checked one by one; their outcome is collected here.
    return out.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CacheUserStruct::LoadFromBlockStream(ICLYRReadBlockStream* stream) {
  try {
    ComItemReader in(stream);
    USHORT blockId = 0;
    in.BlockHeader(blockId);
    // Checked before the id is compared; otherwise a failed read would leave blockId at 0 and
    // could be reported as E_UNEXPECTED instead of its own error.
    if (FAILED(in.Result())) return in.Result();
    if (blockId != kBlockId) return E_UNEXPECTED;
    LONG version = 0;
    in.Int(version);
    // The version means something only if it was read. After a failed read the stream's own error
    // is returned at the end.
    if (SUCCEEDED(in.Result()) && version < kLayoutVersion) return E_INVALIDARG;
    LONG count = 0;
    in.Count(count, kMinPairBytes);
    CacheUserStruct loaded;
    // Also stops at the first failed read, so a large count in a truncated stream does not keep
    // the loop running.
    for (LONG i = 0; i < count && SUCCEEDED(in.Result()); ++i) {
      DBConnectionPair pair;
      in.Guid(pair.first).Guid(pair.second);
      // A pair goes in only when both of its GUIDs were read, never half filled.
      if (SUCCEEDED(in.Result())) loaded.pairs_.insert(pair);
    }
    in.Text(loaded.warehouseLoginName_).EndBlock();
    // EndBlock has run by now, so an error in closing the block also keeps the old record.
    if (SUCCEEDED(in.Result())) *this = std::move(loaded);
    return in.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace ZrCOMShared
