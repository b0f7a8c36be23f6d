/*
 * Implements report objects, a holder that lists them, and a dimension map of units, elements and
 * sub-ids. A caller walks the holder's list through a collection and then an enumerator, each with
 * its own copy, so later additions to the holder do not disturb a walk in progress. The map is
 * queried by index or id, and is written to a block stream or replaced from one. Holder and map
 * each guard their content with a mutex.
 */
#include "host/report_objects.h"

#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_exceptions.h"

namespace CubeHost {

namespace {
constexpr int32_t kOp = kUnpositionedBase;

// The holder's objects as they were when the collection was asked for.
class ReportObjectCollection : public HostObject<ICLYRReportObjectCollection> {
 public:
  ReportObjectCollection(std::shared_ptr<HostCallSwitch> calls, std::vector<ZrCOM::ComPtr<IUnknown>> objects)
      : calls_(std::move(calls)), objects_(std::move(objects)) {}
  HRESULT GetEnumerator(LONG start, ICLYRReportObjectEnumerator** enumerator) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::vector<ZrCOM::ComPtr<IUnknown>> objects_;
};

// Steps through its own copy of the list, so two enumerators of one collection advance
// independently. objects_ is const; mutex_ is there for next_.
class ReportObjectEnumerator : public HostObject<ICLYRReportObjectEnumerator> {
 public:
  ReportObjectEnumerator(std::shared_ptr<HostCallSwitch> calls, std::vector<ZrCOM::ComPtr<IUnknown>> objects,
                         size_t next)
      : calls_(std::move(calls)), objects_(std::move(objects)), next_(next) {}
  HRESULT Next(IUnknown** object) override {
    HostCallOutcome call = calls_->Enter<ICLYRReportObjectEnumerator, kOp + 0>();
    if (call.Fails()) return call.code;
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    std::lock_guard lock(mutex_);
    // The end is S_FALSE with a null object, and S_FALSE passes SUCCEEDED, so callers must test
    // for S_OK or the pointer. With three objects and a start of 1, two calls give the objects at
    // 1 and 2 and the third ends.
    if (next_ >= objects_.size()) return S_FALSE;
    *object = objects_[next_++].Get();
    (*object)->AddRef();
    return call.Answer(S_OK);
  }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::vector<ZrCOM::ComPtr<IUnknown>> objects_;
  std::mutex mutex_;
  size_t next_;
};

HRESULT ReportObjectCollection::GetEnumerator(LONG start, ICLYRReportObjectEnumerator** enumerator) {
  HostCallOutcome call = calls_->Enter<ICLYRReportObjectCollection, kOp + 0>(HostArgs(start));
  if (call.Fails()) return call.code;
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  // Refused before the cast, which would turn -1 into a huge position and make the list look
  // finished. A start past the last object is accepted; the first Next then gives S_FALSE.
  if (start < 0) return E_INVALIDARG;
  *enumerator = MakeHostObject<ReportObjectEnumerator>(calls_, objects_, static_cast<size_t>(start)).Detach();
  return call.Answer(S_OK);
}

// Reads a count written by Save: negative is damage.
HRESULT ReadCount(ICLYRReadBlockStream* stream, LONG* count) {
  if (const HRESULT hr = stream->ReadInt(count); FAILED(hr)) return hr;
  // A negative count would make Load's loops run zero times and pass damage off as an empty list.
  return *count < 0 ? ZrSerialization::kReadFault : S_OK;
}

}  // namespace

HRESULT ReportObject::GetObjectType(LONG* type) {
  return AnswerValue<ICLYRReportObject, kOp + 0>(*calls_, type, spec_.type);
}

HRESULT ReportObject::GetObjectFlags(LONG* flags) {
  return AnswerValue<ICLYRReportObject, kOp + 1>(*calls_, flags, spec_.flags);
}

ReportObjectHolder::ReportObjectHolder(std::shared_ptr<HostCallSwitch> calls,
                                       const std::vector<ReportObjectSpec>& objects)
    : calls_(std::move(calls)) {
  for (const ReportObjectSpec& spec : objects) {
    objects_.emplace_back(MakeHostObject<ReportObject>(calls_, spec)->Unknown());
  }
}

// Succeeds with a null collection when the switch sets `nothing`, so callers must test the pointer
// as well as the result.
HRESULT ReportObjectHolder::GetObjects(ICLYRReportObjectCollection** collection) {
  HostCallOutcome call = calls_->Enter<ICLYRReportObjectHolder, kOp + 0>();
  if (call.Fails()) return call.code;
  if (collection == nullptr) return E_POINTER;
  *collection = call.nothing ? nullptr : MakeHostObject<ReportObjectCollection>(calls_, Objects()).Detach();
  return call.Answer(S_OK);
}

HRESULT ReportObjectHolder::AddObject(IUnknown* object) {
  HostCallOutcome call = calls_->Enter<ICLYRReportObjectHolder, kOp + 1>(HostArgs(object));
  if (call.Fails()) return call.code;
  // Null must stay out of the list because Next calls AddRef on its entries without a test. An
  // object added twice is listed twice.
  if (object == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  objects_.emplace_back(object);
  return call.Answer(S_OK);
}

std::vector<ZrCOM::ComPtr<IUnknown>> ReportObjectHolder::Objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

HRESULT DimensionMap::GetUnitCount(LONG* count) {
  std::lock_guard lock(mutex_);
  return AnswerValue<ICLYRDimensionMap, kOp + 0>(*calls_, count, static_cast<LONG>(content_.size()));
}

// Counts elements over all units, not sub-ids: a unit with 2 elements and one with 3 give 5.
HRESULT DimensionMap::GetEntryCount(LONG* count) {
  std::lock_guard lock(mutex_);
  LONG entries = 0;
  for (const auto& [unit, elements] : content_) entries += static_cast<LONG>(elements.size());
  return AnswerValue<ICLYRDimensionMap, kOp + 1>(*calls_, count, entries);
}

HRESULT DimensionMap::Save(ICLYRWriteBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 2>(HostArgs(stream));
  if (call.Fails()) return call.code;
  if (stream == nullptr) return E_POINTER;
  // Writing from a copy keeps the lock free during stream calls. Units and elements go out in map
  // order, sub-ids in list order; a unit without elements is still written, with a count of 0.
  const DimensionMapContent content = Content();
  if (const HRESULT hr = stream->WriteInt(static_cast<LONG>(content.size())); FAILED(hr)) return hr;
  for (const auto& [unit, elements] : content) {
    if (const HRESULT hr = stream->WriteGUID(&unit); FAILED(hr)) return hr;
    if (const HRESULT hr = stream->WriteInt(static_cast<LONG>(elements.size())); FAILED(hr)) return hr;
    for (const auto& [element, subIds] : elements) {
      if (const HRESULT hr = stream->WriteInt(element); FAILED(hr)) return hr;
      if (const HRESULT hr = stream->WriteInt(static_cast<LONG>(subIds.size())); FAILED(hr)) return hr;
      for (const LONG subId : subIds) {
        if (const HRESULT hr = stream->WriteInt(subId); FAILED(hr)) return hr;
      }
    }
  }
  return call.Answer(S_OK);
}

// Reads no header or version, so the stream must stand where Save began. The result is built in a
// local map that replaces content_ after the last read has succeeded.
HRESULT DimensionMap::Load(ICLYRReadBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 3>(HostArgs(stream));
  if (call.Fails()) return call.code;
  if (stream == nullptr) return E_POINTER;
  // Counts come from the stream: no room is made ahead of the items read.
  DimensionMapContent loaded;
  LONG units = 0;
  if (const HRESULT hr = ReadCount(stream, &units); FAILED(hr)) return hr;
  for (LONG u = 0; u < units; ++u) {
    GUID unit{};
    LONG elementCount = 0;
    if (const HRESULT hr = stream->ReadGUID(&unit); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadCount(stream, &elementCount); FAILED(hr)) return hr;
    // Creates the unit's entry even when its element count is 0. An id that repeats in the stream
    // is merged: element 7 read twice, with sub-ids 1 and then 2, ends as 7 with both.
    auto& elements = loaded[unit];
    for (LONG e = 0; e < elementCount; ++e) {
      LONG element = 0;
      LONG subCount = 0;
      if (const HRESULT hr = stream->ReadInt(&element); FAILED(hr)) return hr;
      if (const HRESULT hr = ReadCount(stream, &subCount); FAILED(hr)) return hr;
      auto& subIds = elements[element];
      for (LONG s = 0; s < subCount; ++s) {
        LONG subId = 0;
        if (const HRESULT hr = stream->ReadInt(&subId); FAILED(hr)) return hr;
        subIds.push_back(subId);
      }
    }
  }
  std::lock_guard lock(mutex_);
  content_ = std::move(loaded);
  return call.Answer(S_OK);
}

HRESULT DimensionMap::GetUnitId(LONG index, GUID* unitId) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 4>(HostArgs(index));
  if (call.Fails()) return call.code;
  if (unitId == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  // The index counts in the map's key order, so a Load between two calls may shift it.
  if (index < 0 || static_cast<size_t>(index) >= content_.size()) return E_INVALIDARG;
  *unitId = std::next(content_.begin(), index)->first;
  return call.Answer(S_OK);
}

// An unknown unit counts as empty here: 0 and success. GetElementId refuses it with E_INVALIDARG,
// but a loop bounded by this count makes no such call.
HRESULT DimensionMap::GetElementCount(REFGUID unitId, LONG* count) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 5>(HostArgs(unitId));
  if (call.Fails()) return call.code;
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const auto unit = content_.find(unitId);
  *count = unit == content_.end() ? 0 : static_cast<LONG>(unit->second.size());
  return call.Answer(S_OK);
}

HRESULT DimensionMap::GetElementId(REFGUID unitId, LONG index, LONG* elementId) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 6>(HostArgs(unitId, index));
  if (call.Fails()) return call.code;
  if (elementId == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const auto unit = content_.find(unitId);
  // The end test must come first, since the size is read through the iterator. Elements are in
  // ascending id order: with 3 and 9 stored, index 1 gives 9.
  if (unit == content_.end() || index < 0 || static_cast<size_t>(index) >= unit->second.size()) return E_INVALIDARG;
  *elementId = std::next(unit->second.begin(), index)->first;
  return call.Answer(S_OK);
}

// Gives 0 with success when the unit or element is unknown, so 0 does not tell a missing element
// from one without sub-ids.
HRESULT DimensionMap::GetSubIdCount(REFGUID unitId, LONG elementId, LONG* count) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 7>(HostArgs(unitId, elementId));
  if (call.Fails()) return call.code;
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *count = 0;
  if (const auto unit = content_.find(unitId); unit != content_.end()) {
    if (const auto element = unit->second.find(elementId); element != unit->second.end()) {
      *count = static_cast<LONG>(element->second.size());
    }
  }
  return call.Answer(S_OK);
}

// Sub-ids sit in a vector, so they keep their stored order and repeats, unlike the sorted element
// ids. An unknown unit or element and an index out of range all give E_INVALIDARG.
HRESULT DimensionMap::GetSubId(REFGUID unitId, LONG elementId, LONG index, LONG* subId) {
  HostCallOutcome call = calls_->Enter<ICLYRDimensionMap, kOp + 8>(HostArgs(unitId, elementId, index));
  if (call.Fails()) return call.code;
  if (subId == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const auto unit = content_.find(unitId);
  if (unit == content_.end()) return E_INVALIDARG;
  const auto element = unit->second.find(elementId);
  if (element == unit->second.end() || index < 0 || static_cast<size_t>(index) >= element->second.size()) {
    return E_INVALIDARG;
  }
  *subId = element->second[static_cast<size_t>(index)];
  return call.Answer(S_OK);
}

// Takes mutex_ itself, and std::mutex is not recursive, so it must not be called with the lock
// held.
DimensionMapContent DimensionMap::Content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

}  // namespace CubeHost
