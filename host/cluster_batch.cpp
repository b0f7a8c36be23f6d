/*
 * Carries cube changes as one flat string of bytes and turns them back into objects that can be
 * asked for their values. ReadCubeInfoValues copies a cube info into plain values, EncodeBatch
 * packs such values with operation codes and prompt answers, and DecodeBatch unpacks and checks
 * them. CubeInfoSnapshot then answers from its stored values the same getters that
 * ReadCubeInfoValues calls. The bytes carry no field names or tags, so the writing and the reading
 * side must name the same fields in the same order and widths.
 */
#include "host/cluster_batch.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/task_memory.h"
#include "platform/com/variant.h"

namespace CubeHost {

namespace {

// Four bytes without a terminating zero, so it is written and compared by sizeof and never as a C
// string.
constexpr char kMagic[4] = {'C', 'S', 'B', '1'};
// No batch carries more messages, and no text more units, than these.
constexpr uint32_t kMaxMessages = 1u << 20;
// Bounds the locales and, separately, the connection pairs of one cube info: 65536 of each at
// most.
constexpr uint32_t kMaxItems = 1u << 16;

// Appends values as they lie in memory, with no padding between them and no change of byte order.
// Both ends must therefore agree on byte order and on the layout of GUID.
class Writer {
 public:
  void Bytes(const void* data, size_t size) { out_.append(static_cast<const char*>(data), size); }
  // T must be trivially copyable, since its raw bytes are the format. Callers name T where the
  // width matters: Value<uint32_t>(size) writes four bytes whatever the size of size_t.
  template <class T>
  void Value(T value) {
    Bytes(&value, sizeof(value));
  }
  // The length counts UTF-16 units, not bytes: u"ab" becomes a four-byte 2 and then four bytes of
  // text, eight in all.
  void Text(const std::u16string& text) {
    Value<uint32_t>(static_cast<uint32_t>(text.size()));
    Bytes(text.data(), text.size() * sizeof(char16_t));
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads in the order Writer wrote. It keeps a reference to the input, which must outlive it, and
// at_ never passes the end, because it moves only after a length check.
class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  bool Bytes(void* data, size_t size) {
    // Compared by subtraction because at_ + size could wrap around; at_ is never above in_.size(),
    // so the difference cannot.
    if (in_.size() - at_ < size) return Fail("a value runs past the end of the batch");
    std::memcpy(data, in_.data() + at_, size);
    at_ += size;
    return true;
  }
  template <class T>
  bool Value(T& value) {
    return Bytes(&value, sizeof(value));
  }
  // Reads a count and checks it before the caller sizes a container by it, so a damaged count
  // cannot ask for far more items than the bytes could hold. With 100 bytes left and four-byte
  // items, 25 passes and 26 fails. The product is taken in 64 bits so that it does not wrap.
  bool Count(uint32_t& count, uint32_t limit, size_t itemSize) {
    if (!Value(count)) return false;
    if (count > limit || static_cast<uint64_t>(count) * itemSize > in_.size() - at_) {
      return Fail("a count is larger than the bytes left");
    }
    return true;
  }
  bool Text(std::u16string& text) {
    uint32_t size = 0;
    // The limit keeps the byte length below within 32 bits: 0x7FFFFFFF units make 0xFFFFFFFE
    // bytes. The bytes left are normally the tighter bound.
    if (!Count(size, UINT32_MAX / 2, sizeof(char16_t))) return false;
    text.resize(size);
    return Bytes(text.data(), size * sizeof(char16_t));
  }
  bool AtEnd() const { return at_ == in_.size(); }
  // Keeps the first reason, the one nearest the cause, and returns false so that it can end a
  // return statement or an && chain.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  const std::string& Error() const { return error_; }

 private:
  const std::string& in_;
  size_t at_ = 0;
  std::string error_;
};

// The field order here is the format; ReadValues must follow it step by step. A field added on one
// side only shifts everything after it.
void WriteValues(Writer& out, const CubeInfoValues& v) {
  for (const GUID* id : {&v.id, &v.definitionId, &v.dataVersionId, &v.relatedObjectId, &v.definitionVersionId,
                         &v.ownerId}) {
    out.Value(*id);
  }
  for (const std::u16string* text : {&v.name, &v.promptDetails, &v.fileName, &v.serverName, &v.ownerName}) {
    out.Text(*text);
  }
  for (int32_t number :
       {v.status, v.sizeKB, v.persistedSizeKB, v.totalHitCount, v.hitCount, v.useCount, v.jobId}) {
    out.Value(number);
  }
  for (double time : {v.creationTime, v.updateTime, v.updateTimeLocal, v.lastHitTime}) out.Value(time);
  out.Value(v.count1);
  out.Value(v.count2);
  out.Value<uint8_t>(v.definitionFlag ? 1 : 0);
  out.Value<uint32_t>(static_cast<uint32_t>(v.locales.size()));
  for (int32_t locale : v.locales) out.Value(locale);
  out.Value<uint32_t>(static_cast<uint32_t>(v.connections.size()));
  for (const auto& [connection, login] : v.connections) {
    out.Value(connection);
    out.Value(login);
  }
}

// On false, v is left partly filled, so the caller must throw it away, as DecodeBatch does.
bool ReadValues(Reader& in, CubeInfoValues& v) {
  for (GUID* id : {&v.id, &v.definitionId, &v.dataVersionId, &v.relatedObjectId, &v.definitionVersionId,
                   &v.ownerId}) {
    if (!in.Value(*id)) return false;
  }
  for (std::u16string* text : {&v.name, &v.promptDetails, &v.fileName, &v.serverName, &v.ownerName}) {
    if (!in.Text(*text)) return false;
  }
  for (int32_t* number :
       {&v.status, &v.sizeKB, &v.persistedSizeKB, &v.totalHitCount, &v.hitCount, &v.useCount, &v.jobId}) {
    if (!in.Value(*number)) return false;
  }
  for (double* time : {&v.creationTime, &v.updateTime, &v.updateTimeLocal, &v.lastHitTime}) {
    if (!in.Value(*time)) return false;
  }
  uint8_t flag = 0;
  if (!in.Value(v.count1) || !in.Value(v.count2) || !in.Value(flag)) return false;
  v.definitionFlag = flag != 0;
  uint32_t count = 0;
  if (!in.Count(count, kMaxItems, sizeof(int32_t))) return false;
  v.locales.resize(count);
  for (int32_t& locale : v.locales) {
    if (!in.Value(locale)) return false;
  }
  // A pair is two GUIDs, 32 bytes, so a count of 3 needs at least 96 bytes left.
  if (!in.Count(count, kMaxItems, 2 * sizeof(GUID))) return false;
  v.connections.resize(count);
  for (auto& [connection, login] : v.connections) {
    if (!in.Value(connection) || !in.Value(login)) return false;
  }
  return true;
}

// The caller owns the string handed out and must free it as a BSTR.
HRESULT GiveText(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = ZrCOM::Bstr(text).Detach();
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// T comes from the out pointer, so the stored value is converted to whatever type the getter's
// signature asks for.
template <class T, class U>
HRESULT Give(U value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// VariantInit overwrites without releasing, so the VARIANT passed in must not own anything.
HRESULT GiveDate(double date, VARIANT* out) {
  if (out == nullptr) return E_POINTER;
  VariantInit(out);
  out->vt = VT_DATE;
  out->date = date;
  return S_OK;
}

std::u16string TextOf(const ZrCOM::Bstr& text) { return text.Get() == nullptr ? std::u16string() : text.ToU16String(); }

// A failed getter and a variant of another type both give 0, which a reader of the values cannot
// tell from a real date of 0 (30 December 1899).
double DateOf(ICLYRCubeInfo* info, HRESULT (ICLYRCubeInfo::*getter)(VARIANT*)) {
  ZrCOM::Variant time;
  if (FAILED((info->*getter)(time.Receive())) || time.Type() != VT_DATE) return 0;
  return time.Get().date;
}

}  // namespace

// Each text, number, date and list is taken on its own: a getter that fails leaves that field at
// its default and the rest are still read. A null info gives all defaults.
CubeInfoValues ReadCubeInfoValues(ICLYRCubeInfo* info) {
  CubeInfoValues v;
  if (info == nullptr) return v;
  info->GetID(&v.id);
  info->GetDefinitionID(&v.definitionId);
  info->GetDataVersionID(&v.dataVersionId);
  info->GetRelatedObjectID(&v.relatedObjectId);
  info->GetDefinitionVersionID(&v.definitionVersionId);
  info->GetOwnerID(&v.ownerId);
  ZrCOM::Bstr text;
  if (SUCCEEDED(info->get_Name(text.Receive()))) v.name = TextOf(text);
  if (SUCCEEDED(info->get_PromptAnswers(text.Receive()))) v.promptDetails = TextOf(text);
  if (SUCCEEDED(info->get_FileName(text.Receive()))) v.fileName = TextOf(text);
  if (SUCCEEDED(info->get_ServerName(text.Receive()))) v.serverName = TextOf(text);
  if (SUCCEEDED(info->get_OwnerName(text.Receive()))) v.ownerName = TextOf(text);
  // Shared by the getters below; it is copied only after a success, so a failed call does not pass
  // on the number before it.
  LONG number = 0;
  if (SUCCEEDED(info->get_Status(&number))) v.status = number;
  if (SUCCEEDED(info->get_Size(&number))) v.sizeKB = number;
  if (SUCCEEDED(info->get_PersistedSize(&number))) v.persistedSizeKB = number;
  if (SUCCEEDED(info->get_TotalHitCount(&number))) v.totalHitCount = number;
  if (SUCCEEDED(info->get_HitCount(&number))) v.hitCount = number;
  if (SUCCEEDED(info->get_UseCount(&number))) v.useCount = number;
  if (SUCCEEDED(info->get_JobID(&number))) v.jobId = number;
  v.creationTime = DateOf(info, &ICLYRCubeInfo::get_CreationTime);
  v.updateTime = DateOf(info, &ICLYRCubeInfo::get_UpdateTime);
  v.updateTimeLocal = DateOf(info, &ICLYRCubeInfo::GetUpdateTimeLocal);
  v.lastHitTime = DateOf(info, &ICLYRCubeInfo::get_LastHitTime);
  LONGLONG count = 0;
  if (SUCCEEDED(info->GetCount1(&count))) v.count1 = count;
  if (SUCCEEDED(info->GetCount2(&count))) v.count2 = count;
  VARIANT_BOOL flag = 0;
  if (SUCCEEDED(info->GetDefinitionFlag(&flag))) v.definitionFlag = flag != 0;
  LONG localeCount = 0;
  LONG* locales = nullptr;
  if (SUCCEEDED(info->GetLocales(&localeCount, &locales))) v.locales.assign(locales, locales + localeCount);
  // The array belongs to this caller once returned. Freeing stands outside the test because
  // CoTaskMemFree accepts the null that remains when nothing was handed out.
  CoTaskMemFree(locales);
  LONG pairCount = 0;
  GUID* connections = nullptr;
  GUID* logins = nullptr;
  if (SUCCEEDED(info->GetDBConnectionIDs(&pairCount, &connections, &logins))) {
    // The two arrays run in parallel: entry i of one belongs with entry i of the other.
    for (LONG at = 0; at < pairCount; ++at) v.connections.emplace_back(connections[at], logins[at]);
  }
  CoTaskMemFree(connections);
  CoTaskMemFree(logins);
  return v;
}

// The three arrays must have the same length, entry i of each describing message i; their lengths
// are written as they are, and DecodeBatch refuses a batch where they differ.
std::string EncodeBatch(const ClusterBatch& batch) {
  Writer out;
  out.Bytes(kMagic, sizeof(kMagic));
  out.Value(batch.projectId);
  out.Text(batch.sender);
  out.Value(batch.incarnation);
  out.Value(batch.sequence);
  out.Value<uint32_t>(static_cast<uint32_t>(batch.opCodes.size()));
  out.Value<uint32_t>(static_cast<uint32_t>(batch.cubeInfos.size()));
  out.Value<uint32_t>(static_cast<uint32_t>(batch.promptAnswers.size()));
  for (uint32_t code : batch.opCodes) out.Value(code);
  for (const CubeInfoValues& values : batch.cubeInfos) WriteValues(out, values);
  for (const std::optional<std::u16string>& answers : batch.promptAnswers) {
    // The presence byte keeps "no answers" apart from empty answers: the first takes one byte, the
    // second five (a 1 and a zero length).
    out.Value<uint8_t>(answers ? 1 : 0);
    if (answers) out.Text(*answers);
  }
  return out.Take();
}

// Decodes into a local batch and moves it out only at the end, so on failure the caller's batch is
// untouched and error holds the reason; on success error is not written.
bool DecodeBatch(const std::string& bytes, ClusterBatch& batch, std::string& error) {
  Reader in(bytes);
  ClusterBatch read;
  char magic[4] = {};
  uint32_t codes = 0;
  uint32_t infos = 0;
  uint32_t prompts = 0;
  bool ok = in.Bytes(magic, sizeof(magic)) && (std::memcmp(magic, kMagic, sizeof(kMagic)) == 0 ||
                                               in.Fail("not a cube-change batch"));
  // Only the first count is checked against its limit and the bytes left; the other two size
  // nothing, and the equality test below ties them to the first.
  ok = ok && in.Value(read.projectId) && in.Text(read.sender) && in.Value(read.incarnation) &&
       in.Value(read.sequence) && in.Count(codes, kMaxMessages, sizeof(uint32_t)) && in.Value(infos) &&
       in.Value(prompts);
  if (ok && (infos != codes || prompts != codes)) ok = in.Fail("the counts of the batch's arrays differ");
  if (ok) {
    read.opCodes.resize(codes);
    // Once ok is false, && stops further reads, so the loop runs out without moving the reader.
    for (uint32_t& code : read.opCodes) ok = ok && in.Value(code);
  }
  if (ok) {
    read.cubeInfos.resize(codes);
    for (CubeInfoValues& values : read.cubeInfos) ok = ok && ReadValues(in, values);
  }
  if (ok) {
    read.promptAnswers.resize(codes);
    for (std::optional<std::u16string>& answers : read.promptAnswers) {
      uint8_t present = 0;
      ok = ok && in.Value(present);
      if (ok && present != 0) {
        answers.emplace();
        ok = in.Text(*answers);
      }
    }
  }
  // Leftover bytes mean the two ends disagree on the format, so the batch is refused even though
  // every field was read.
  if (ok && !in.AtEnd()) ok = in.Fail("bytes follow the end of the batch");
  if (!ok) {
    error = in.Error().empty() ? "a damaged batch" : in.Error();
    return false;
  }
  batch = std::move(read);
  return true;
}

HRESULT CubeInfoSnapshot::GetID(GUID* id) { return Give(values_.id, id); }
HRESULT CubeInfoSnapshot::GetDefinitionID(GUID* id) { return Give(values_.definitionId, id); }
HRESULT CubeInfoSnapshot::get_Name(BSTR* name) { return GiveText(values_.name, name); }
HRESULT CubeInfoSnapshot::get_Status(LONG* status) { return Give(values_.status, status); }
HRESULT CubeInfoSnapshot::get_Size(LONG* sizeKB) { return Give(values_.sizeKB, sizeKB); }
HRESULT CubeInfoSnapshot::get_TotalHitCount(LONG* count) { return Give(values_.totalHitCount, count); }
HRESULT CubeInfoSnapshot::get_HitCount(LONG* count) { return Give(values_.hitCount, count); }
HRESULT CubeInfoSnapshot::get_CreationTime(VARIANT* time) { return GiveDate(values_.creationTime, time); }
HRESULT CubeInfoSnapshot::get_UpdateTime(VARIANT* time) { return GiveDate(values_.updateTime, time); }
HRESULT CubeInfoSnapshot::get_UseCount(LONG* count) { return Give(values_.useCount, count); }
HRESULT CubeInfoSnapshot::get_JobID(LONG* jobId) { return Give(values_.jobId, jobId); }
HRESULT CubeInfoSnapshot::Save(ICLYRWriteBlockStream* /*stream*/, LONG /*version*/) { return E_NOTIMPL; }
HRESULT CubeInfoSnapshot::Load(ICLYRReadBlockStream* /*stream*/, LONG /*version*/) { return E_NOTIMPL; }
HRESULT CubeInfoSnapshot::get_PromptAnswers(BSTR* details) { return GiveText(values_.promptDetails, details); }
HRESULT CubeInfoSnapshot::get_FileName(BSTR* path) { return GiveText(values_.fileName, path); }
HRESULT CubeInfoSnapshot::GetDataVersionID(GUID* id) { return Give(values_.dataVersionId, id); }
HRESULT CubeInfoSnapshot::get_ServerName(BSTR* name) { return GiveText(values_.serverName, name); }

// The caller frees the array with CoTaskMemFree. One spare element is allocated so that an empty
// list still asks for a non-zero size and null can only mean out of memory.
HRESULT CubeInfoSnapshot::GetLocales(LONG* count, LONG** locales) {
  if (count == nullptr || locales == nullptr) return E_POINTER;
  *count = static_cast<LONG>(values_.locales.size());
  *locales = static_cast<LONG*>(CoTaskMemAlloc(sizeof(LONG) * (values_.locales.size() + 1)));
  if (*locales == nullptr) return E_OUTOFMEMORY;
  for (size_t at = 0; at < values_.locales.size(); ++at) (*locales)[at] = values_.locales[at];
  return S_OK;
}

HRESULT CubeInfoSnapshot::get_PersistedSize(LONG* sizeKB) { return Give(values_.persistedSizeKB, sizeKB); }

HRESULT CubeInfoSnapshot::GetDBConnectionIDs(LONG* count, GUID** connectionIds, GUID** loginIds) {
  if (count == nullptr || connectionIds == nullptr || loginIds == nullptr) return E_POINTER;
  const size_t n = values_.connections.size();
  *count = static_cast<LONG>(n);
  *connectionIds = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (n + 1)));
  *loginIds = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (n + 1)));
  // Both arrays are handed out or neither: if one allocation failed, the other is freed here, and
  // both pointers go back as null.
  if (*connectionIds == nullptr || *loginIds == nullptr) {
    CoTaskMemFree(*connectionIds);
    CoTaskMemFree(*loginIds);
    *connectionIds = *loginIds = nullptr;
    return E_OUTOFMEMORY;
  }
  for (size_t at = 0; at < n; ++at) {
    (*connectionIds)[at] = values_.connections[at].first;
    (*loginIds)[at] = values_.connections[at].second;
  }
  return S_OK;
}

HRESULT CubeInfoSnapshot::get_OwnerName(BSTR* name) { return GiveText(values_.ownerName, name); }
HRESULT CubeInfoSnapshot::GetRelatedObjectID(GUID* id) { return Give(values_.relatedObjectId, id); }
HRESULT CubeInfoSnapshot::GetDefinitionVersionID(GUID* id) { return Give(values_.definitionVersionId, id); }

// S_FALSE passes SUCCEEDED, so a caller must also test the pointer, which is null here.
HRESULT CubeInfoSnapshot::GetQueryStatistics(ICLYRQueryStatistics** statistics) {
  if (statistics == nullptr) return E_POINTER;
  *statistics = nullptr;
  return S_FALSE;
}

HRESULT CubeInfoSnapshot::get_LastHitTime(VARIANT* time) { return GiveDate(values_.lastHitTime, time); }
HRESULT CubeInfoSnapshot::GetOwnerID(GUID* id) { return Give(values_.ownerId, id); }
HRESULT CubeInfoSnapshot::GetUpdateTimeLocal(VARIANT* time) { return GiveDate(values_.updateTimeLocal, time); }
// Gives the low 32 bits only: 5000000000 comes out as 705032704. GetCount1 gives the whole number.
HRESULT CubeInfoSnapshot::get_Count1(LONG* count) { return Give(static_cast<uint32_t>(values_.count1), count); }
HRESULT CubeInfoSnapshot::get_Count2(LONG* count) { return Give(static_cast<uint32_t>(values_.count2), count); }
HRESULT CubeInfoSnapshot::GetDefinitionFlag(VARIANT_BOOL* flag) {
  // VARIANT_TRUE is -1, not 1, so callers should compare with zero or with VARIANT_TRUE.
  return Give(values_.definitionFlag ? VARIANT_TRUE : VARIANT_FALSE, flag);
}
HRESULT CubeInfoSnapshot::GetCount1(LONGLONG* count) { return Give(values_.count1, count); }
HRESULT CubeInfoSnapshot::GetCount2(LONGLONG* count) { return Give(values_.count2, count); }

}  // namespace CubeHost
