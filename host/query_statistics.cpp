/*
 * Keeps the figures of one report execution and hands them out through calls that first pass the
 * host call switch. Callers read single properties, or walk two lists by list id and index; each
 * list item is built on request around a copy, so it stays valid when the statistics change later.
 * Save and Load move the whole field set through block streams, and one mutex guards that set. The
 * last part installs a factory, so that statistics objects the module makes from then on are of
 * this kind.
 */
#include "host/query_statistics.h"

#include <algorithm>

#include "host/host_answers.h"
#include "host/stream_items.h"

namespace CubeHost {

using I = ICLYRQueryStatistics;

namespace {

class StatisticsName : public HostObject<ICLYRQueryStatisticsName> {
 public:
  StatisticsName(std::shared_ptr<HostCallSwitch> calls, std::u16string name)
      : calls_(std::move(calls)), name_(std::move(name)) {}
  HRESULT GetName(BSTR* name) override { return AnswerText<ICLYRQueryStatisticsName, 5>(*calls_, name, name_); }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::u16string name_;
};

// An absent id gives S_FALSE and an empty variant. S_FALSE is a success code, so both GetProperty
// methods pass it through call.Answer, and a caller can tell a missing property from a failed
// copy. The callers check value for null first, because VariantInit writes to it.
HRESULT CopyProperty(const std::map<LONG, ZrCOM::Variant>& properties, LONG id, VARIANT* value) {
  const auto found = properties.find(id);
  if (found == properties.end()) {
    VariantInit(value);
    return S_FALSE;
  }
  return found->second.CopyTo(value);
}

// An item of list 34. Its map is a const copy taken when the item is made, so reading it needs no
// lock.
class StatisticsEntry : public HostObject<ICLYRQueryStatisticsEntry> {
 public:
  StatisticsEntry(std::shared_ptr<HostCallSwitch> calls, std::map<LONG, ZrCOM::Variant> properties)
      : calls_(std::move(calls)), properties_(std::move(properties)) {}
  HRESULT GetProperty(LONG id, VARIANT* value) override {
    HostCallOutcome call = calls_->Enter<ICLYRQueryStatisticsEntry, 3>(HostArgs(id));
    if (call.Fails()) return call.code;
    if (value == nullptr) return E_POINTER;
    HRESULT hr = CopyProperty(properties_, id, value);
    return FAILED(hr) ? hr : call.Answer(hr);
  }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::map<LONG, ZrCOM::Variant> properties_;
};

}  // namespace

QueryStatistics::QueryStatistics(std::shared_ptr<HostCallSwitch> calls, QueryStatisticsFields fields)
    : calls_(std::move(calls)), fields_(std::move(fields)) {}

QueryStatisticsFields QueryStatistics::Fields() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

HRESULT QueryStatistics::GetProperty(LONG id, VARIANT* value) {
  HostCallOutcome call = calls_->Enter<I, 3>(HostArgs(id));
  if (call.Fails()) return call.code;
  if (value == nullptr) return E_POINTER;
  // Held while the variant is copied, so that Load cannot replace the map while found still points
  // into it.
  std::lock_guard lock(mutex_);
  HRESULT hr = CopyProperty(fields_.properties, id, value);
  return FAILED(hr) ? hr : call.Answer(hr);
}

// The count travels as a SHORT, so larger sizes are capped at 0x7FFF: 40000 names are told as
// 32767. GetListItem takes a LONG index and still reaches the items beyond the cap.
HRESULT QueryStatistics::GetListCount(LONG listId, SHORT* count) {
  HostCallOutcome call = calls_->Enter<I, 4>(HostArgs(listId));
  if (call.Fails()) return call.code;
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  size_t size = 0;
  if (listId == kStatisticsNameList) {
    size = fields_.names.size();
  } else if (listId == kStatisticsEntryList) {
    size = fields_.entries.size();
  } else {
    // An unknown list is an error, not an empty list; count keeps what the caller had in it.
    return E_INVALIDARG;
  }
  *count = static_cast<SHORT>(std::min<size_t>(size, 0x7FFF));
  return call.Answer(S_OK);
}

HRESULT QueryStatistics::GetListItem(LONG listId, LONG index, IUnknown** item) {
  HostCallOutcome call = calls_->Enter<I, 5>(HostArgs(listId, index));
  if (call.Fails()) return call.code;
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  // When the switch's outcome is "nothing", the caller gets a success with the null item set
  // above, before list and index are looked at.
  if (call.nothing) return call.Answer(S_OK);
  std::lock_guard lock(mutex_);
  // Indexes start at 0: with three names, 0 to 2 are valid and 3 or -1 gives E_INVALIDARG. Detach
  // gives up the new object's reference to the caller, who has to release it.
  if (listId == kStatisticsNameList && index >= 0 && static_cast<size_t>(index) < fields_.names.size()) {
    *item = MakeHostObject<StatisticsName>(calls_, fields_.names[static_cast<size_t>(index)]).Detach()->Unknown();
  } else if (listId == kStatisticsEntryList && index >= 0 && static_cast<size_t>(index) < fields_.entries.size()) {
    *item = MakeHostObject<StatisticsEntry>(calls_, fields_.entries[static_cast<size_t>(index)]).Detach()->Unknown();
  } else {
    return E_INVALIDARG;
  }
  return call.Answer(S_OK);
}

HRESULT QueryStatistics::Save(ICLYRWriteBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<I, 9>(HostArgs(stream));
  if (call.Fails()) return call.code;
  {
    // Written from the fields under the lock instead of a copy of them: the
    // stream is no object of this one's.
    std::lock_guard lock(mutex_);
    if (HRESULT hr = WriteQueryStatistics(stream, fields_); FAILED(hr)) return hr;
  }
  return call.Answer(S_OK);
}

HRESULT QueryStatistics::Load(ICLYRReadBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<I, 10>(HostArgs(stream));
  if (call.Fails()) return call.code;
  // Read into a local first: a stream that fails halfway leaves the old fields whole, and the lock
  // is not held while the stream is read.
  QueryStatisticsFields read;
  if (HRESULT hr = ReadQueryStatistics(stream, read); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  fields_ = std::move(read);
  return call.Answer(S_OK);
}

HRESULT QueryStatistics::SetReportValue(LONG value) {
  // StoreValue is handed the mutex together with the field, so no lock is taken here. AnswerValue
  // is given no mutex, which is why GetStartValue locks before calling it.
  return StoreValue<I, 19>(*calls_, mutex_, fields_.reportValue, value, HostArgs(value));
}

HRESULT QueryStatistics::GetStartValue(LONGLONG* start) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 20>(*calls_, start, fields_.startValue);
}

HRESULT QueryStatistics::SetElapsedMilliseconds(LONGLONG milliseconds) {
  return StoreValue<I, 21>(*calls_, mutex_, fields_.elapsedMilliseconds, milliseconds, HostArgs(milliseconds));
}

namespace {

HRESULT MakeHostStatistics(ICLYRQueryStatistics** statistics) {
  // Nobody reads the calls of a statistics object: it keeps no log of them,
  // which would otherwise grow with every save of its cube's info.
  auto calls = std::make_shared<HostCallSwitch>();
  calls->SetLogging(false);
  *statistics = MakeHostObject<QueryStatistics>(std::move(calls)).Detach();
  // On success the caller owns the one reference that Detach let go.
  return *statistics != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

ZrCOMShared::QueryStatisticsFactory InstallQueryStatisticsFactory() {
  // The factory that comes back can be passed to SetQueryStatisticsFactory again to undo the
  // installation.
  return ZrCOMShared::SetQueryStatisticsFactory(MakeHostStatistics);
}

}  // namespace CubeHost
