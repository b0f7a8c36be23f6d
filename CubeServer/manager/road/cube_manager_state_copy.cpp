// The state copy from a cube's report instance C into the report instance T a
// request is answered with: report objects, report data, dimension map and
// second data object travel through one in-memory block stream whose memory
// is reserved under the "RI::UpdateState" contract, so that T gets its own
// copy and a copy too large for the memory budget fails before T changes.
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "CubeServer/include/host/report_data.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_state_objects.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "platform/contract/memory_contract.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/synch/mutex.h"

namespace {

using RequestRoad::Trace;

// No in-memory stream could be made under the state copy's contract.
constexpr HRESULT kStateCopyOutOfMemory = MakeHResult(0x800644FDu);
// The state word T is given after its state was loaded.
constexpr LONG kStateWordFirst = 2048;
constexpr LONG kStateWordSecond = 2;
constexpr LONG kStateWordThird = 0;

constexpr char16_t kContractName[] = u"RI::UpdateState";

template <class Interface>
HRESULT QueryOrFail(IUnknown* object, ZrCOM::ComPtr<Interface>& out) {
  if (object == nullptr || FAILED(ZrCOM::ComPtr<IUnknown>(object).As(&out)) || !out) return E_NOINTERFACE;
  return S_OK;
}

// The instance's dimension map, or null when it has none.
HRESULT DimensionMapOf(ICLYRReportInstance* instance, ZrCOM::ComPtr<ICLYRDimensionMap>& map) {
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr = instance->GetDimensionMap(object.Receive()); FAILED(hr)) return hr;
  if (!object) return S_OK;
  return QueryOrFail(object.Get(), map);
}

// Whether the map has units or entries, so that it is worth writing.
HRESULT MapHasContent(ICLYRDimensionMap* map, bool* content) {
  *content = false;
  if (map == nullptr) return S_OK;
  LONG units = 0;
  LONG entries = 0;
  if (const HRESULT hr = map->GetUnitCount(&units); FAILED(hr)) return hr;
  if (const HRESULT hr = map->GetEntryCount(&entries); FAILED(hr)) return hr;
  *content = units > 0 || entries > 0;
  return S_OK;
}

// One in-memory block stream under the contract: written through `writer`,
// then turned into a read stream lent to `reader`. The adapters only borrow
// the native streams, which this object owns.
class ContractStream {
 public:
  // 0, or kStateCopyOutOfMemory when the contract refuses the stream.
  HRESULT Open(std::string_view failureText) {
    if (const HRESULT hr = ZrCOMSerialization::CreateWriteBlockStreamInstance(writer_.Receive()); FAILED(hr)) {
      return hr;
    }
    contract_ = ZrContractMgr::ContractManagerInstance().CreateContract(kContractName);
    try {
      written_ = ZrSerialization::CreateSafeWriteBlockStream(contract_, ZrSerialization::kStreamFormat);
    } catch (const ZrBase::Message& message) {
      Trace(failureText, message.GetText());
      return kStateCopyOutOfMemory;
    } catch (const std::bad_alloc&) {
      Trace(failureText, std::u16string(u"out of memory"));
      return kStateCopyOutOfMemory;
    }
    return writer_->Attach(written_.get());
  }

  ICLYRWriteBlockStream* Writer() const { return writer_.Get(); }
  ICLYRReadBlockStream* Reader() const { return reader_.Get(); }

  // Ends the writing and lends the written bytes to the reader.
  HRESULT TurnToReading() {
    ZrSerialization::WriteBlockStream* lent = nullptr;
    if (const HRESULT hr = writer_->Detach(&lent); FAILED(hr)) return hr;
    try {
      read_ = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(written_), contract_);
    } catch (const ZrBase::Message& message) {
      return static_cast<HRESULT>(message.GetID());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (const HRESULT hr = ZrCOMSerialization::CreateReadBlockStreamInstance(reader_.Receive()); FAILED(hr)) {
      return hr;
    }
    return reader_->Attach(read_.get());
  }

  ~ContractStream() {
    // The adapters may outlive this object in a host's hands: they forget
    // the streams before the streams go.
    if (writer_) writer_->Attach(nullptr);
    if (reader_) reader_->Attach(nullptr);
  }

 private:
  ZrCOM::ComPtr<ICLYRWriteBlockStream> writer_;
  ZrCOM::ComPtr<ICLYRReadBlockStream> reader_;
  std::shared_ptr<ZrBase::MemoryContract> contract_;
  std::unique_ptr<ZrSerialization::WriteBlockStream> written_;
  std::unique_ptr<ZrSerialization::ReadBlockStream> read_;
};

// A new holder of the second data object's copy: its inner object loads
// itself from the stream and goes to `target`.
HRESULT LoadSecondDataObject(ICLYRReadBlockStream* reader, ICLYRReportInstance* target) {
  ZrCOM::ComPtr<ICLYRSecondDataHolder> holder;
  if (const HRESULT hr = InProcessClasses::CreateInstance(CLSID_SecondDataHolder, ICLYRSecondDataHolder::iid,
                                                          reinterpret_cast<void**>(holder.Receive()));
      FAILED(hr)) {
    return hr;
  }
  if (!holder) return E_NOINTERFACE;
  ZrCOM::ComPtr<IUnknown> inner;
  if (const HRESULT hr = holder->GetInnerObject(inner.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRStreamObject> loadable;
  if (const HRESULT hr = QueryOrFail(inner.Get(), loadable); FAILED(hr)) return hr;
  if (const HRESULT hr = loadable->Load(reader); FAILED(hr)) return hr;
  return target->SetInnerObject(inner.Get());
}

// Puts the sub-ids the map lists back into the elements of T's report data.
HRESULT ApplyMapToReportData(ICLYRReportInstance* target, ICLYRDimensionMap* map) {
  LONG units = 0;
  if (const HRESULT hr = map->GetUnitCount(&units); FAILED(hr)) return hr;
  if (units <= 0) return S_OK;
  ZrCOM::ComPtr<ICLYRReportData> data;
  if (const HRESULT hr = target->GetReportData(data.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRReportDataUnits> dataUnits;
  if (const HRESULT hr = QueryOrFail(data.Get(), dataUnits); FAILED(hr)) return hr;
  for (LONG u = 0; u < units; ++u) {
    GUID unitId{};
    if (const HRESULT hr = map->GetUnitId(u, &unitId); FAILED(hr)) return hr;
    LONG elementCount = 0;
    if (const HRESULT hr = map->GetElementCount(unitId, &elementCount); FAILED(hr)) return hr;
    if (elementCount <= 0) continue;
    ZrCOM::ComPtr<IUnknown> unitObject;
    if (const HRESULT hr = dataUnits->GetUnit(unitId, ReportObjectValue::kUnitFetchMode, unitObject.Receive());
        FAILED(hr)) {
      return hr;
    }
    ZrCOM::ComPtr<ICLYRUnitElements> unit;
    if (const HRESULT hr = QueryOrFail(unitObject.Get(), unit); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRElementCollection> elements;
    if (const HRESULT hr = unit->GetElements(elements.Receive()); FAILED(hr)) return hr;
    if (!elements) return E_NOINTERFACE;
    for (LONG e = 0; e < elementCount; ++e) {
      LONG elementId = 0;
      if (const HRESULT hr = map->GetElementId(unitId, e, &elementId); FAILED(hr)) return hr;
      ZrCOM::ComPtr<ICLYRElement> element;
      if (const HRESULT hr = elements->GetElement(elementId, element.Receive()); FAILED(hr)) return hr;
      if (!element) return E_NOINTERFACE;
      LONG subCount = 0;
      if (const HRESULT hr = map->GetSubIdCount(unitId, elementId, &subCount); FAILED(hr)) return hr;
      if (subCount <= 0) continue;
      if (const HRESULT hr = element->Clear(); FAILED(hr)) return hr;
      for (LONG s = 0; s < subCount; ++s) {
        LONG subId = 0;
        if (const HRESULT hr = map->GetSubId(unitId, elementId, s, &subId); FAILED(hr)) return hr;
        if (const HRESULT hr = element->AddSubId(subId); FAILED(hr)) return hr;
      }
    }
  }
  return S_OK;
}

// C's two state values and its job cube instance id, given to T. An
// instance that keeps no state values has none to give or take.
HRESULT CopyStateValues(ICLYRReportInstance* source, ICLYRReportInstance* target) {
  ZrCOM::ComPtr<ICLYRReportStateValues> from;
  ZrCOM::ComPtr<ICLYRReportStateValues> to;
  if (SUCCEEDED(QueryOrFail(source, from)) && SUCCEEDED(QueryOrFail(target, to))) {
    LONG first = 0;
    LONG second = 0;
    if (const HRESULT hr = from->GetStateValues(&first, &second); FAILED(hr)) return hr;
    if (const HRESULT hr = to->SetStateValues(first, second); FAILED(hr)) return hr;
  }
  GUID cubeId{};
  if (const HRESULT hr = source->GetCubeInstanceId(&cubeId); FAILED(hr)) return hr;
  const HRESULT set = target->SetCubeInstanceId(cubeId);
  return FAILED(set) ? set : S_OK;
}

HRESULT CopyState(ICLYRReportInstance* source, ICLYRReportInstance* target) {
  ContractStream stream;
  if (const HRESULT hr = stream.Open("Insufficient memory to serialize cube report instance with error: %1");
      FAILED(hr)) {
    return hr;
  }

  ZrCOM::ComPtr<ICLYRReportData> sourceData;
  if (const HRESULT hr = source->GetReportData(sourceData.Receive()); FAILED(hr)) return hr;
  if (!sourceData) return E_UNEXPECTED;
  if (const HRESULT hr = sourceData->Save(stream.Writer()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRDimensionMap> sourceMap;
  if (const HRESULT hr = DimensionMapOf(source, sourceMap); FAILED(hr)) return hr;
  bool mapWritten = false;
  if (const HRESULT hr = MapHasContent(sourceMap.Get(), &mapWritten); FAILED(hr)) return hr;
  if (mapWritten) {
    if (const HRESULT hr = sourceMap->Save(stream.Writer()); FAILED(hr)) return hr;
  }
  ZrCOM::ComPtr<IUnknown> secondObject;
  bool secondWritten = false;
  if (SUCCEEDED(source->GetSecondDataObject(secondObject.Receive())) && secondObject) {
    ZrCOM::ComPtr<ICLYRStreamObject> second;
    if (const HRESULT hr = QueryOrFail(secondObject.Get(), second); FAILED(hr)) return hr;
    if (const HRESULT hr = second->Save(stream.Writer()); FAILED(hr)) return hr;
    secondWritten = true;
  }

  if (const HRESULT hr = stream.TurnToReading(); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRReportData> targetData;
  if (const HRESULT hr = target->GetReportData(targetData.Receive()); FAILED(hr)) return hr;
  if (!targetData) return E_UNEXPECTED;
  if (const HRESULT hr = targetData->Load(stream.Reader()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRDimensionMap> targetMap;
  if (const HRESULT hr = DimensionMapOf(target, targetMap); FAILED(hr)) return hr;
  if (mapWritten) {
    if (!targetMap) return E_NOINTERFACE;
    if (const HRESULT hr = targetMap->Load(stream.Reader()); FAILED(hr)) return hr;
  }
  if (secondWritten) {
    if (const HRESULT hr = LoadSecondDataObject(stream.Reader(), target); FAILED(hr)) return hr;
  }

  if (const HRESULT hr = target->SetStateWord(kStateWordFirst, kStateWordSecond, kStateWordThird); FAILED(hr)) {
    return hr;
  }
  if (targetMap) {
    try {
      if (const HRESULT hr = ApplyMapToReportData(target, targetMap.Get()); FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return CopyStateValues(source, target);
}

HRESULT CopyDimensionMap(ICLYRReportInstance* source, ICLYRReportInstance* target) {
  ZrCOM::ComPtr<ICLYRDimensionMap> sourceMap;
  if (const HRESULT hr = DimensionMapOf(source, sourceMap); FAILED(hr)) return hr;
  if (!sourceMap) return S_OK;
  bool content = false;
  if (const HRESULT hr = MapHasContent(sourceMap.Get(), &content); FAILED(hr)) return hr;
  // A map without units or entries is not written, so no stream is made for
  // it: most views copy no map at all.
  if (!content) return S_OK;

  ContractStream stream;
  if (const HRESULT hr = stream.Open("Insufficient memory to serialize dimension map with error: %1"); FAILED(hr)) {
    return hr;
  }
  if (const HRESULT hr = sourceMap->Save(stream.Writer()); FAILED(hr)) return hr;
  if (const HRESULT hr = stream.TurnToReading(); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRDimensionMap> targetMap;
  if (const HRESULT hr = DimensionMapOf(target, targetMap); FAILED(hr)) return hr;
  if (!targetMap) return E_NOINTERFACE;
  return targetMap->Load(stream.Reader());
}

// The factories of the classes this process creates by class id.
struct ClassRegistry {
  ZrSynch::Mutex mutex{ZrSynch::LockCategory::kLeaf};
  std::map<GUID, InProcessClasses::Factory> factories;
};

ClassRegistry& Classes() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

namespace InProcessClasses {

void Register(const GUID& classId, Factory factory) {
  ClassRegistry& registry = Classes();
  std::lock_guard<ZrSynch::Mutex> guard(registry.mutex);
  if (factory == nullptr) {
    registry.factories.erase(classId);
  } else {
    registry.factories[classId] = factory;
  }
}

HRESULT CreateInstance(const GUID& classId, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Factory factory = nullptr;
  {
    ClassRegistry& registry = Classes();
    std::lock_guard<ZrSynch::Mutex> guard(registry.mutex);
    if (const auto at = registry.factories.find(classId); at != registry.factories.end()) factory = at->second;
  }
  return factory == nullptr ? REGDB_E_CLASSNOTREG : factory(iid, object);
}

}  // namespace InProcessClasses

HRESULT RI::UpdateState(CLYRCubeManager* manager, ICLYRReportInstance* source, ICLYRReportInstance* target,
                        LONG mode) {
  if (manager == nullptr || source == nullptr || target == nullptr) return E_POINTER;
  if (const HRESULT hr = manager->hCopyRIObjects(source, target, mode); FAILED(hr)) return hr;
  return CopyState(source, target);
}

HRESULT RI::UpdateState2(CLYRCubeManager* /*manager*/, ICLYRReportInstance* source, ICLYRReportInstance* target) {
  if (source == nullptr || target == nullptr) return E_POINTER;
  return CopyDimensionMap(source, target);
}
