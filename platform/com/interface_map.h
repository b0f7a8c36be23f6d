// Interface maps: the list of interfaces a COM class answers QueryInterface
// for, in search order. The first entry also answers IUnknown (and so gives
// the object's identity).
//
//   class CThing : public IThing, public IOther, public IDispatchImpl<ILYRThing>, ... {
//    public:
//     using InterfaceMap = ZrCOM::InterfaceMap<IThing, IOther, ILYRThing,
//                                              ZrCOM::As<IDispatch, ILYRThing>>;
//
// An entry names an interface the class derives from; ZrCOM::As<Id, Part>
// answers the IID of `Id` with the class's `Part` base (for an interface id
// that several bases share, such as IDispatch).
#pragma once

#include "platform/com/unknown.h"

namespace ZrCOM {

template <class Id, class Part>
struct As {};

namespace interface_map_detail {

template <class Entry>
struct EntryTraits {
  using Id = Entry;
  using Part = Entry;
};
template <class IdType, class PartType>
struct EntryTraits<As<IdType, PartType>> {
  using Id = IdType;
  using Part = PartType;
};

template <class First, class...>
struct FirstOf {
  using Type = First;
};

}  // namespace interface_map_detail

template <class... Entries>
struct InterfaceMap {
  static_assert(sizeof...(Entries) > 0, "an interface map needs at least one entry");

  // The interface pointer for `iid`, without a reference added; null when the
  // object does not answer it.
  template <class Object>
  static void* Lookup(Object* object, REFIID iid) {
    if (iid == IID_IUnknown) return Identity(object);
    void* found = nullptr;
    (TryEntry<Entries>(object, iid, found) || ...);
    return found;
  }

  // The object's IUnknown: its first entry's interface.
  template <class Object>
  static IUnknown* Identity(Object* object) {
    using First = typename interface_map_detail::EntryTraits<
        typename interface_map_detail::FirstOf<Entries...>::Type>::Part;
    return static_cast<IUnknown*>(static_cast<First*>(object));
  }

 private:
  template <class Entry, class Object>
  static bool TryEntry(Object* object, REFIID iid, void*& found) {
    using Traits = interface_map_detail::EntryTraits<Entry>;
    if (iid != IID_OF<typename Traits::Id>()) return false;
    found = static_cast<typename Traits::Part*>(object);
    return true;
  }
};

}  // namespace ZrCOM
