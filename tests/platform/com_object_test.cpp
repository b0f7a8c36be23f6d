/*
 * Runs a small counter class through the COM object machinery: interface lookup, aggregation,
 * class factories, unload locking and failed construction. CCounter raises liveCounters when built
 * and lowers it when destroyed, so each lifetime check is a comparison with that global. COuter
 * plays the controlling object of an aggregate, holding the inner counter and forwarding interface
 * requests to it. A leaked counter in one test would also upset the counts in the next.
 */
#include <gtest/gtest.h>

#include "platform/com/class_factory.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"
#include "platform/com/object_base.h"

namespace {

struct ICounter : IUnknown {
  COM_INTERFACE_IID(ICounter, "6B3C4A10-0000-4000-8000-0000000000A1");
  virtual HRESULT Increment(LONG* value) = 0;
};

struct ILYRCounter : IDispatch {
  COM_INTERFACE_IID(ILYRCounter, "6B3C4A10-0000-4000-8000-0000000000A2");
  virtual HRESULT get_Value(LONG* value) = 0;  // operation 4
};

constexpr CLSID CLSID_Counter = ZrCOM::MakeGuid("6B3C4A10-0000-4000-8000-0000000000C1");

int liveCounters = 0;

// The order of the map matters: its first entry, ICounter, also supplies the object's IUnknown
// identity. The class reaches IDispatch only through ILYRCounter, so the As entry names that base
// as the path for IDispatch requests.
class CCounter : public ICounter, public IDispatchImpl<ILYRCounter>, public CComObjectRootEx {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICounter, ILYRCounter, ZrCOM::As<IDispatch, ILYRCounter>>;

  CCounter() : CComObjectRootEx(ZrSynch::LockCategory::kComponent) { ++liveCounters; }
  ~CCounter() { --liveCounters; }

  HRESULT Increment(LONG* value) override {
    // The lock spans the increment and the read, so the caller gets the value its own call
    // produced.
    ZrCOM::ObjectLockGuard guard(*this);
    *value = ++value_;
    return S_OK;
  }
  HRESULT get_Value(LONG* value) override {
    *value = value_;
    return S_OK;
  }

 private:
  LONG value_ = 0;
};

// An outer object that aggregates a CCounter and answers ICounter through it.
class COuter : public IUnknown {
 public:
  // An aggregated object can be created only through IID_IUnknown. That request yields the inner
  // object's own IUnknown, whose references keep the inner object alive without counting on the
  // outer one.
  HRESULT Init() {
    return ZrCOM::CreateInstance<CCounter>(this, IID_IUnknown, reinterpret_cast<void**>(inner_.Receive()));
  }
  // IUnknown has to be answered here, so that the whole aggregate shows a single identity. Other
  // requests go to the inner object, whose interfaces then count on this one.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(iid, object);
  }
  ULONG AddRef() override { return ++references_; }
  // Does not delete at zero, because the test keeps the outer object on the stack.
  ULONG Release() override { return --references_; }
  ULONG References() const { return references_; }
  void DropInner() { inner_.Reset(); }

 private:
  ULONG references_ = 1;
  ZrCOM::ComPtr<IUnknown> inner_;
};

TEST(ComObjectTest, InterfaceMapAnswersInOrderWithOneIdentity) {
  ZrCOM::ComPtr<ICounter> counter;
  ASSERT_EQ(ZrCOM::CreateInstance<CCounter>(nullptr, IID_OF<ICounter>(), reinterpret_cast<void**>(counter.Receive())),
            S_OK);
  ZrCOM::ComPtr<IDispatch> dispatch;
  ASSERT_EQ(counter.As(&dispatch), S_OK);
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);  // operation 3 of the dispatch base
  LONG value = 0;
  // The cast holds because the map answers IDispatch with the ILYRCounter base. The call then
  // checks that the derived method sits right after the dispatch methods.
  EXPECT_EQ(static_cast<ILYRCounter*>(dispatch.Get())->get_Value(&value), S_OK);  // operation 4 follows it

  ZrCOM::ComPtr<IUnknown> fromCounter;
  ZrCOM::ComPtr<IUnknown> fromDispatch;
  ASSERT_EQ(counter.As(&fromCounter), S_OK);
  ASSERT_EQ(dispatch.As(&fromDispatch), S_OK);
  // COM compares objects by their IUnknown pointer, so the route taken to it must not matter.
  EXPECT_EQ(fromCounter.Get(), fromDispatch.Get());
  EXPECT_EQ(static_cast<void*>(fromCounter.Get()), static_cast<void*>(counter.Get()));  // first entry

  // Starts non-null to prove that a failed query clears the output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  counter.Reset();
  fromCounter.Reset();
  dispatch.Reset();
  // fromDispatch is the last reference, so the object must survive the three resets above.
  EXPECT_EQ(liveCounters, 1);
  fromDispatch.Reset();
  EXPECT_EQ(liveCounters, 0);
}

TEST(ComObjectTest, AggregatedObjectDelegatesToItsOuter) {
  COuter outer;
  ASSERT_EQ(outer.Init(), S_OK);
  void* refused = nullptr;
  // Asking for ICounter directly while passing an outer object is refused, and no second counter
  // stays alive.
  EXPECT_EQ(ZrCOM::CreateInstance<CCounter>(&outer, IID_OF<ICounter>(), &refused), CLASS_E_NOAGGREGATION);

  ZrCOM::ComPtr<ICounter> counter;
  ASSERT_EQ(QueryInterfaceOf(&outer, counter.Receive()), S_OK);
  EXPECT_EQ(outer.References(), 2u);  // the inner interface counts on the outer object
  ZrCOM::ComPtr<IUnknown> identity;
  ASSERT_EQ(counter.As(&identity), S_OK);
  // The query starts at the inner counter but has to end at the outer object.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
  identity.Reset();
  counter.Reset();
  EXPECT_EQ(outer.References(), 1u);
  EXPECT_EQ(liveCounters, 1);
  // The count went back to 1 when the interfaces were released, yet the counter lived on through
  // inner_. Dropping that pointer destroys it.
  outer.DropInner();
  EXPECT_EQ(liveCounters, 0);
}

TEST(ComObjectTest, ModuleHandsOutOneCachedFactoryAndCountsLocks) {
  // The empty entry ends the map. This class has no registration script.
  ZrCOM::ObjectMapEntry objectMap[] = {ZrCOM::ObjectEntry<CCounter>(CLSID_Counter, nullptr), {}};
  CComModule module;
  ASSERT_EQ(module.Init(objectMap, u"/opt/cube/libTest.so"), S_OK);
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);

  ZrCOM::ComPtr<IClassFactory> first;
  ZrCOM::ComPtr<IClassFactory> second;
  ASSERT_EQ(module.GetClassObject(CLSID_Counter, IID_IClassFactory, reinterpret_cast<void**>(first.Receive())), S_OK);
  ASSERT_EQ(module.GetClassObject(CLSID_Counter, IID_IClassFactory, reinterpret_cast<void**>(second.Receive())), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  void* none = nullptr;
  EXPECT_EQ(module.GetClassObject(GUID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);

  ZrCOM::ComPtr<ICounter> counter;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_OF<ICounter>(), reinterpret_cast<void**>(counter.Receive())), S_OK);
  first.Reset();
  second.Reset();
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);  // the live counter
  counter.Reset();
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);     // the cached factory alone does not lock

  ASSERT_EQ(module.GetClassObject(CLSID_Counter, IID_IClassFactory, reinterpret_cast<void**>(first.Receive())), S_OK);
  // The server lock must outlast the factory pointer that set it, so the module still refuses to
  // unload after the reset. A factory fetched again can take the lock off.
  EXPECT_EQ(first->LockServer(TRUE_), S_OK);
  first.Reset();
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(module.GetClassObject(CLSID_Counter, IID_IClassFactory, reinterpret_cast<void**>(first.Receive())), S_OK);
  EXPECT_EQ(first->LockServer(FALSE_), S_OK);
  first.Reset();
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  // Term releases the cached factory and clears its pointer in the caller's array.
  module.Term();
  EXPECT_EQ(objectMap[0].cachedClassFactory, nullptr);
}

TEST(ComObjectTest, FailedFinalConstructDestroysTheObject) {
  // This FinalConstruct runs after the CCounter constructor has already raised liveCounters, so
  // both creation paths below must destroy the object to bring the count back to zero.
  struct CFailing : CCounter {
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
  };
  CComObject<CFailing>* raw = nullptr;
  EXPECT_EQ(CComObject<CFailing>::CreateInstance(&raw), E_ACCESSDENIED);
  EXPECT_EQ(raw, nullptr);
  void* object = nullptr;
  EXPECT_EQ(ZrCOM::CreateInstance<CFailing>(nullptr, IID_IUnknown, &object), E_ACCESSDENIED);
  EXPECT_EQ(liveCounters, 0);
}

}  // namespace
