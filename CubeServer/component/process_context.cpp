/*
 * Holds the shared state of one request: values in indexed arrays, the messages, the session and a
 * few small tables. Slot methods and own operations reach the arrays through index-based helpers,
 * so two methods share a value when they pass the same index. The Init methods put the messages in
 * place, RequestToReadMessage turns a written request into a readable one, and a missing reply is
 * made from the read message on first need. Many setters prepare the new value before taking the
 * lock and let the old one go after it, which keeps allocation and foreign destructors out of the
 * locked part.
 */
#include "CubeServer/component/process_context.h"

#include <algorithm>
#include <new>

#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/user_session.h"
#include "platform/synch/lock_category.h"

namespace {

using Guard = ZrCOM::ObjectLockGuard<CComObjectRootEx>;

// Callers hold the object lock around this, so the pointer cannot be replaced between reading it
// and taking the caller's reference.
template <class Interface>
HRESULT Hand(const ZrCOM::ComPtr<Interface>& held, Interface** out) {
  if (out == nullptr) return E_POINTER;
  return held.CopyTo(out);
}

// The length is passed explicitly, so an empty text yields an allocated zero-length BSTR, and a
// null result means only that the allocation failed. `out` must not be null.
HRESULT CopyText(std::u16string_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

CLYRProcessContext::CLYRProcessContext()
    : CComObjectRootEx(ZrSynch::LockCategory::kRequestContext), creationTime_(ZrDataType::DateTime::NowUTC()) {
  // These loops must run before the defaults below are stored, or they would wipe them. No lock is
  // needed, as no other thread can know the object yet.
  for (auto& value : longs_) value.store(0);
  for (auto& value : shorts_) value.store(0);
  for (GUID& id : ids_) id = GUID_NULL;
  // The indices of GetLocale, GetLong63, GetLong65, GetLong69 and GetId100
  // (process_context_slots.cpp).
  longs_[15].store(ProcessContextDefault::kLocale);
  longs_[7].store(ProcessContextDefault::kLong63);
  longs_[8].store(ProcessContextDefault::kLong65);
  longs_[10].store(ProcessContextDefault::kLong69);
  // This id starts with every bit set, so one that was not put yet reads differently from a stored
  // GUID_NULL.
  ids_[3] = ProcessContextDefault::kId100;
}

CLYRProcessContext::~CLYRProcessContext() = default;

HRESULT CLYRProcessContext::Create(CComObject<CLYRProcessContext>** created) {
  if (created == nullptr) return E_POINTER;
  // Whatever code a failed creation gives, the caller sees E_OUTOFMEMORY. On success the AddRef
  // below is the caller's reference, which the caller must release.
  const HRESULT hr = CComObject<CLYRProcessContext>::CreateInstance(created);
  if (FAILED(hr)) return E_OUTOFMEMORY;
  (*created)->AddRef();
  return S_OK;
}

// The returned raw pointer carries no reference of its own and is valid only while `held` keeps
// one. `held` is emptied first, so it is empty whenever null is returned.
CLYRProcessContext* CLYRProcessContext::OwnContextOf(IUnknown* object, ZrCOM::ComPtr<ICLYRProcessContext>& held) {
  held.Reset();
  if (object == nullptr) return nullptr;
  void* found = nullptr;
  if (FAILED(object->QueryInterface(IID_OF<CLYRProcessContextIdentity>(), &found)) || found == nullptr) {
    return nullptr;
  }
  // Attach takes over the reference that QueryInterface added; taking another one here would leak
  // the context.
  held = ZrCOM::ComPtr<ICLYRProcessContext>::Attach(static_cast<ICLYRProcessContext*>(found));
  // Only this class answers the identity, always with its own interface.
  return static_cast<CLYRProcessContext*>(held.Get());
}

// ---- value helpers ----

HRESULT CLYRProcessContext::GetLongLocked(int index, LONG* value) {
  if (value == nullptr) return E_POINTER;
  // The load is atomic by itself; the lock also keeps it from running in the middle of another
  // locked operation on this context.
  Guard guard(*this);
  *value = longs_[index].load();
  return S_OK;
}

HRESULT CLYRProcessContext::PutLongLocked(int index, LONG value) {
  Guard guard(*this);
  longs_[index].store(value);
  return S_OK;
}

// For integers that stand alone. The load gives a whole value but no order with other fields: a
// reader may see the integer stored by InitMessages before that call has swapped in its messages.
HRESULT CLYRProcessContext::GetLongUnlocked(int index, LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = longs_[index].load();
  return S_OK;
}

HRESULT CLYRProcessContext::PutLongUnlocked(int index, LONG value) {
  longs_[index].store(value);
  return S_OK;
}

HRESULT CLYRProcessContext::GetHeld(int index, IUnknown** object) {
  if (object == nullptr) return E_POINTER;
  Guard guard(*this);
  return objects_[index].CopyTo(object);
}

HRESULT CLYRProcessContext::PutHeld(int index, IUnknown* object) {
  // Declared outside the locked block because the last Release may run a foreign destructor, which
  // could call back into this context or take locks of its own.
  ZrCOM::ComPtr<IUnknown> old;
  {
    Guard guard(*this);
    old = std::exchange(objects_[index], ZrCOM::ComPtr<IUnknown>(object));
  }
  return S_OK;  // `old` is released outside the lock
}

HRESULT CLYRProcessContext::GetId(int index, GUID* id) {
  if (id == nullptr) return E_POINTER;
  // A GUID is 16 bytes and not atomic; without the lock a reader could get part of an old id and
  // part of a new one.
  Guard guard(*this);
  *id = ids_[index];
  return S_OK;
}

HRESULT CLYRProcessContext::PutId(int index, REFGUID id) {
  Guard guard(*this);
  ids_[index] = id;
  return S_OK;
}

HRESULT CLYRProcessContext::GetShort(int index, SHORT* value) {
  if (value == nullptr) return E_POINTER;
  Guard guard(*this);
  *value = shorts_[index].load();
  return S_OK;
}

HRESULT CLYRProcessContext::PutShort(int index, SHORT value) {
  Guard guard(*this);
  shorts_[index].store(value);
  return S_OK;
}

HRESULT CLYRProcessContext::GetText(int index, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  Guard guard(*this);
  return texts_[index].CopyTo(text);
}

// Differs from GetText for callers: a null out gives E_INVALIDARG instead of E_POINTER, and an
// empty stored text comes back as a null BSTR with S_OK.
HRESULT CLYRProcessContext::GetTextOrNull(int index, BSTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = nullptr;
  Guard guard(*this);
  if (texts_[index].Length() == 0) return S_OK;
  return texts_[index].CopyTo(text);
}

HRESULT CLYRProcessContext::PutText(int index, BSTR text) {
  try {
    // Null is stored as an empty text. The copy is made before locking, so a failed allocation
    // leaves the stored text unchanged.
    ZrCOM::Bstr copy = text == nullptr ? ZrCOM::Bstr() : ZrCOM::Bstr(ZrCOM::BstrView(text));
    Guard guard(*this);
    texts_[index] = std::move(copy);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRProcessContext::PutWideText(int index, const char16_t* text) {
  try {
    ZrCOM::Bstr copy(std::u16string_view(text == nullptr ? u"" : text));
    Guard guard(*this);
    texts_[index] = std::move(copy);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- messages ----

HRESULT CLYRProcessContext::InitMessages(LONG value, REFGUID id, ZrMessage::ICLYRReadMessage* read,
                                         ZrMessage::ICLYRWriteMessage* request, ZrMessage::ICLYRWriteMessage* reply,
                                         ZrMessage::ICLYRWriteMessage* output) {
  // These locals start with the new messages and hold the former ones after the swaps. Declared
  // before the guard, they are destroyed after it, so the old messages are released without the
  // lock.
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> oldRead(read);
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> oldRequest(request), oldReply(reply), oldOutput(output);
  Guard guard(*this);
  longs_[kOwnLong8].store(value);
  ids_[kOwnId12] = id;
  // Each Init method supplies only one of read and request, so a null here keeps the message
  // already held. Reply and output are replaced even by null; a null reply lets ReplyMessage make
  // one later.
  if (read != nullptr) readMessage_.Swap(oldRead);
  if (request != nullptr) requestMessage_.Swap(oldRequest);
  replyMessage_.Swap(oldReply);
  outputMessage_.Swap(oldOutput);
  return S_OK;
}

HRESULT CLYRProcessContext::InitWithReadMessage(LONG value, ZrMessage::ICLYRReadMessage* request,
                                                ZrMessage::ICLYRWriteMessage* reply,
                                                ZrMessage::ICLYRWriteMessage* output, REFGUID id) {
  if (request == nullptr) return E_POINTER;
  return InitMessages(value, id, request, nullptr, reply, output);
}

HRESULT CLYRProcessContext::InitWithRequestMessage(LONG value, ZrMessage::ICLYRWriteMessage* request,
                                                   ZrMessage::ICLYRWriteMessage* reply,
                                                   ZrMessage::ICLYRWriteMessage* output, REFGUID id) {
  if (request == nullptr) return E_POINTER;
  return InitMessages(value, id, nullptr, request, reply, output);
}

HRESULT CLYRProcessContext::RequestToReadMessage() {
  Guard guard(*this);
  if (!requestMessage_) return E_UNEXPECTED;
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
  // The result goes into a local first, so a failed conversion leaves both members as they were.
  // After a success the request is gone, and a second call without a new request gives
  // E_UNEXPECTED.
  const HRESULT hr = requestMessage_->ToReadMessage(read.Receive());
  if (FAILED(hr)) return hr;
  readMessage_ = std::move(read);
  requestMessage_.Reset();
  return S_OK;
}

// Testing for a reply, making one and storing it must be one step under the caller's lock;
// otherwise two threads could each make a reply and one would be lost.
HRESULT CLYRProcessContext::ReplyMessage(ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage>& reply, bool requireReadValue) {
  reply.Reset();
  if (!replyMessage_ && readMessage_) {
    // The read message must be able to give its request id before a reply is made; the id itself
    // is discarded. GetReplyValue asks for this check, GetReplyMessage does not, and it is skipped
    // once a reply exists.
    if (requireReadValue) {
      LONG value = 0;
      const HRESULT hr = readMessage_->GetRequestId(&value);
      if (FAILED(hr)) return hr;
    }
    ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> made;
    const HRESULT hr = readMessage_->NewWriteMessageNotGoverned(made.Receive());
    if (FAILED(hr)) return hr;
    replyMessage_ = std::move(made);
  }
  reply = replyMessage_;
  return S_OK;
}

HRESULT CLYRProcessContext::GetReplyValue(LONG code, IUnknown** value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  {
    Guard guard(*this);
    if (!readMessage_ && !replyMessage_) return E_FAIL;
    const HRESULT hr = ReplyMessage(reply, true);
    if (FAILED(hr)) return hr;
  }
  if (!reply) return E_FAIL;
  // Called without the lock; the local reference keeps the reply alive even if another thread
  // replaces the member meanwhile.
  return reply->GetErrorStream(code, reinterpret_cast<ZrMessage::ICLYRMessageStream**>(value));
}

HRESULT CLYRProcessContext::GetReadValue(LONG* value) {
  if (value == nullptr) return E_POINTER;
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
  {
    Guard guard(*this);
    read = readMessage_;
  }
  if (!read) return E_FAIL;
  return read->GetRequestId(value);
}

HRESULT CLYRProcessContext::GetOutputValue(LONG code, IUnknown** value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> output;
  {
    Guard guard(*this);
    output = outputMessage_;
  }
  if (!output) return E_FAIL;
  return output->GetErrorStream(code, reinterpret_cast<ZrMessage::ICLYRMessageStream**>(value));
}

HRESULT CLYRProcessContext::GetReadMessage(ZrMessage::ICLYRReadMessage** message) {
  Guard guard(*this);
  return Hand(readMessage_, message);
}

HRESULT CLYRProcessContext::GetOutputMessage(ZrMessage::ICLYRWriteMessage** message) {
  Guard guard(*this);
  return Hand(outputMessage_, message);
}

// Asking for the reply can create and store it. With neither a reply nor a read message the result
// is S_OK and null, where GetReplyValue gives E_FAIL.
HRESULT CLYRProcessContext::GetReplyMessage(ZrMessage::ICLYRWriteMessage** message) {
  if (message == nullptr) return E_POINTER;
  *message = nullptr;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  Guard guard(*this);
  const HRESULT hr = ReplyMessage(reply, false);
  if (FAILED(hr)) return hr;
  *message = reply.Detach();
  return S_OK;
}

HRESULT CLYRProcessContext::PassReadValue52(LONG value) {
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
  {
    Guard guard(*this);
    read = readMessage_;
  }
  return read ? read->PassValue5(value) : E_FAIL;
}

HRESULT CLYRProcessContext::PassReadValue53(LONG value) {
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
  {
    Guard guard(*this);
    read = readMessage_;
  }
  return read ? read->PassValue3(value) : E_FAIL;
}

// ---- report instance and session ----

HRESULT CLYRProcessContext::GetReportInstance(IUnknown** reportInstance) {
  Guard guard(*this);
  return Hand(reportInstance_, reportInstance);
}

HRESULT CLYRProcessContext::PutReportInstance(IUnknown* reportInstance) {
  ZrCOM::ComPtr<IUnknown> old(reportInstance);
  {
    Guard guard(*this);
    reportInstance_.Swap(old);
  }
  // The instance this context held is told that it was replaced.
  ZrCOM::ComPtr<ICLYRReportInstance> previous;
  // After the swap `old` is the former instance, if there was one. It is called after the lock is
  // released, and an object without ICLYRReportInstance is simply let go.
  if (old && SUCCEEDED(old.As(&previous)) && previous) previous->SetReplacedByContext(0);
  return S_OK;
}

HRESULT CLYRProcessContext::GetSession(IUnknown** session) {
  Guard guard(*this);
  return Hand(session_, session);
}

HRESULT CLYRProcessContext::PutSession(IUnknown* session) {
  ZrCOM::ComPtr<IUnknown> old(session);
  Guard guard(*this);
  session_.Swap(old);
  return S_OK;
}

HRESULT CLYRProcessContext::GetUserDisplayName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  Guard guard(*this);
  // The name is worked out at the first call that finds a session, then kept. Without a session
  // nothing is cached: the caller gets an empty string, and a later call can still find the name.
  if (displayName_.empty() && session_) {
    // The dash stands in when the session object offers no ICLYRUserSession or one of its calls
    // fails. It is cached like a real name, so the failing calls are not repeated.
    std::u16string found = u"-";
    ZrCOM::ComPtr<ICLYRUserSession> user;
    LONG flags = 0;
    ZrCOM::Bstr text;
    if (SUCCEEDED(session_.As(&user)) && user && SUCCEEDED(user->GetNameFlags(&flags))) {
      const HRESULT hr = (flags & UserSessionValue::kNameFromDisplayName) != 0 ? user->GetDisplayName(text.Receive())
                                                                               : user->GetOwnerName(text.Receive());
      if (SUCCEEDED(hr)) found = text.ToU16String();
    }
    displayName_ = std::move(found);
  }
  return CopyText(displayName_, name);
}

HRESULT CLYRProcessContext::PutObject60(IUnknown* object) {
  // The object is stored first and stays held even when a later step fails and its error is
  // returned. The id changes only when both the query and the value call succeed; putting null
  // leaves it as it was.
  PutHeld(12, object);  // the object GetObject59 hands out
  if (object == nullptr) return S_OK;
  ZrCOM::ComPtr<ICLYRContextValueSource> source;
  HRESULT hr = object->QueryInterface(IID_OF<ICLYRContextValueSource>(), reinterpret_cast<void**>(source.Receive()));
  if (FAILED(hr)) return hr;
  GUID value{};
  hr = source->GetContextValue(&value);
  if (FAILED(hr)) return hr;
  return PutId(kOwnId24, value);
}

// ---- maps, lists, hand-over ----

HRESULT CLYRProcessContext::PutNameIntegers(const char16_t* name, LONG first, LONG second) {
  try {
    std::u16string key(name == nullptr ? u"" : name);
    Guard guard(*this);
    // A null name shares the key of the empty name. An existing pair is overwritten: after ("a",
    // 1, 2) and ("a", 3, 4) a look-up of "a" gives 3 and 4.
    nameIntegers_[std::move(key)] = {first, second};
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRProcessContext::GetNameIntegers(const char16_t* name, LONG* first, LONG* second) {
  try {
    const std::u16string key(name == nullptr ? u"" : name);
    Guard guard(*this);
    const auto found = nameIntegers_.find(key);
    if (found == nameIntegers_.end()) return S_FALSE;
    // Either out may be null when the caller wants only one of the numbers.
    if (first != nullptr) *first = found->second.first;
    if (second != nullptr) *second = found->second.second;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRProcessContext::DepositHandOver(void* first, IUnknown* second) {
  ZrCOM::ComPtr<IUnknown> old;
  Guard guard(*this);
  // Kept as a bare pointer: no reference is counted, and the destructor does not free it.
  handOverFirst_ = first;
  if (handOverSecond_.Get() != second) old = std::exchange(handOverSecond_, ZrCOM::ComPtr<IUnknown>(second));
  handOverDeposited_ = true;
  return S_OK;
}

HRESULT CLYRProcessContext::TakeHandOver(LONG flag, void** first, IUnknown** second) {
  if (first == nullptr || second == nullptr) return E_INVALIDARG;
  *first = nullptr;
  *second = nullptr;
  Guard guard(*this);
  if (!handOverDeposited_) return S_FALSE;
  // Only flag 1 takes the deposit. Any other value just asks: S_OK means something is deposited,
  // both outs stay null and the deposit remains.
  if (flag != 1) return S_OK;
  *first = std::exchange(handOverFirst_, nullptr);
  *second = handOverSecond_.Detach();
  // The caller now owns the reference that Detach gave up. Clearing the mark under the same lock
  // means that of two racing takers one gets the deposit and the other S_FALSE.
  handOverDeposited_ = false;
  return S_OK;
}

HRESULT CLYRProcessContext::AddIdName(REFGUID id, BSTR name) {
  // SysStringLen gives 0 for a null BSTR, so one test covers null and empty.
  if (SysStringLen(name) == 0) return E_INVALIDARG;
  return AddIdNameText(id, std::u16string(ZrCOM::BstrView(name)));
}

HRESULT CLYRProcessContext::AddIdNameText(REFGUID id, const std::u16string& name) {
  if (name.empty()) return E_INVALIDARG;
  try {
    Guard guard(*this);
    // A name already stored for this id is replaced.
    idNames_[id] = name;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRProcessContext::LookUpIdName(REFGUID id, std::u16string& name) {
  Guard guard(*this);
  const auto found = idNames_.find(id);
  if (found == idNames_.end()) return S_FALSE;
  name = found->second;
  return S_OK;
}

// Unlike LookUpIdName, this clears the output before searching, so an unknown id gives S_FALSE
// with a null name.
HRESULT CLYRProcessContext::GetIdName(REFGUID id, BSTR* name) {
  if (name == nullptr) return E_INVALIDARG;
  *name = nullptr;
  Guard guard(*this);
  const auto found = idNames_.find(id);
  if (found == idNames_.end()) return S_FALSE;
  return CopyText(found->second, name);
}

HRESULT CLYRProcessContext::CopyIdNames(CLYRProcessContext* other) {
  if (other == nullptr) return E_INVALIDARG;
  if (other == this) return S_OK;
  try {
    // The two object locks are taken one after the other, not together, so two contexts copying
    // from each other cannot deadlock. The swap replaces all names held here instead of merging
    // them.
    std::map<GUID, std::u16string> copy;
    {
      Guard from(*other);
      copy = other->idNames_;
    }
    Guard guard(*this);
    idNames_.swap(copy);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRProcessContext::PutGuidList(LONG count, const GUID* ids) {
  if (ids == nullptr) return E_POINTER;
  // A negative count would make the range below run backwards. A count of 0 with a non-null
  // pointer is valid and empties the list.
  if (count < 0) return E_INVALIDARG;
  try {
    std::vector<GUID> list(ids, ids + count);
    Guard guard(*this);
    guids_.swap(list);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRProcessContext::GetGuidCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  Guard guard(*this);
  *count = static_cast<LONG>(guids_.size());
  return S_OK;
}

HRESULT CLYRProcessContext::GetGuidList(LONG count, GUID* ids) {
  if (ids == nullptr) return E_POINTER;
  Guard guard(*this);
  // The count must match exactly: with three ids stored, 2 and 4 both give E_UNEXPECTED and
  // nothing is written. A list replaced after GetGuidCount can cause this too, so the caller must
  // then ask for the count again.
  if (count < 0 || static_cast<size_t>(count) != guids_.size()) return E_UNEXPECTED;
  std::copy(guids_.begin(), guids_.end(), ids);
  return S_OK;
}

HRESULT CLYRProcessContext::PutFlag(SHORT flag) {
  // Only VARIANT_TRUE, which is -1, sets the flag; any other value, 1 included, clears it.
  flag_.store(flag == VARIANT_TRUE);
  return S_OK;
}

HRESULT CLYRProcessContext::GetFlag(SHORT* flag) {
  if (flag == nullptr) return E_INVALIDARG;
  *flag = flag_.load() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CLYRProcessContext::PutBaseObject(ZrBase::ReferenceCounted* object) {
  // Takes the new reference before the lock and, after the swap, drops the former one once the
  // guard is gone.
  ZrCOM::ComPtr<ZrBase::ReferenceCounted> old(object);
  Guard guard(*this);
  baseObject_.Swap(old);
  return S_OK;
}

HRESULT CLYRProcessContext::GetBaseObject(ZrBase::ReferenceCounted** object) {
  Guard guard(*this);
  return Hand(baseObject_, object);
}

HRESULT CLYRProcessContext::PutWideText119(const char16_t* text) {
  try {
    std::u16string copy(text == nullptr ? u"" : text);
    Guard guard(*this);
    wideText_.swap(copy);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Hands out a pointer into the context's own buffer, not a copy. The caller must not free it, and
// it is good only until PutWideText119 replaces the text or the context is destroyed.
HRESULT CLYRProcessContext::GetWideTextPointer(const char16_t** text) {
  if (text == nullptr) return E_POINTER;
  Guard guard(*this);
  *text = wideText_.empty() ? nullptr : wideText_.c_str();
  return S_OK;
}

// ---- own operations ----

HRESULT CLYRProcessContext::PutOwnLong2(LONG value) { return PutLongLocked(kOwnLong2, value); }
// Both methods of a pair use one constant, named after the first slot of the pair: PutOwnObject4
// stores what GetOwnObject3 returns. The number in a name is the slot, not the array index, which
// is 18 here.
HRESULT CLYRProcessContext::GetOwnObject3(IUnknown** object) { return GetHeld(kOwnObject3, object); }
HRESULT CLYRProcessContext::PutOwnObject4(IUnknown* object) { return PutHeld(kOwnObject3, object); }
// InitMessages writes this integer too, so a later Init call overrides what PutOwnLong9 stored.
HRESULT CLYRProcessContext::GetOwnLong8(LONG* value) { return GetLongUnlocked(kOwnLong8, value); }
HRESULT CLYRProcessContext::PutOwnLong9(LONG value) { return PutLongUnlocked(kOwnLong8, value); }
HRESULT CLYRProcessContext::GetOwnLong10(LONG* value) { return GetLongUnlocked(kOwnLong10, value); }
HRESULT CLYRProcessContext::PutOwnLong11(LONG value) { return PutLongUnlocked(kOwnLong10, value); }
// This id is also set by InitMessages, from the id its caller passes.
HRESULT CLYRProcessContext::GetOwnId12(GUID* id) { return GetId(kOwnId12, id); }
HRESULT CLYRProcessContext::PutOwnId13(REFGUID id) { return PutId(kOwnId12, id); }
HRESULT CLYRProcessContext::GetOwnId14(GUID* id) { return GetId(kOwnId14, id); }
HRESULT CLYRProcessContext::PutOwnId15(REFGUID id) { return PutId(kOwnId14, id); }
HRESULT CLYRProcessContext::PutOwnObject20(IUnknown* object) { return PutHeld(kOwnObject20, object); }
HRESULT CLYRProcessContext::GetOwnObject21(IUnknown** object) { return GetHeld(kOwnObject20, object); }
HRESULT CLYRProcessContext::PutOwnObject22(IUnknown* object) { return PutHeld(kOwnObject22, object); }
HRESULT CLYRProcessContext::GetOwnObject23(IUnknown** object) { return GetHeld(kOwnObject22, object); }
// There is no matching put among the own operations; PutObject60 stores this id from the value its
// object reports.
HRESULT CLYRProcessContext::GetOwnId24(GUID* id) { return GetId(kOwnId24, id); }
