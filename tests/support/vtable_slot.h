// The vtable position of a virtual member function, for tests that pin the
// slots callers reach interfaces by: SlotOf(&IThing::DoIt) == 7.
//
// Itanium C++ ABI (g++ and clang on Linux): a pointer to a virtual member
// function holds 1 + the byte offset of its slot, followed by a this-adjustment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class MemberFunction>
size_t SlotOf(MemberFunction function) {
  struct {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } representation;
  static_assert(sizeof(function) == sizeof(representation));
  std::memcpy(&representation, &function, sizeof(representation));
  return (representation.pointer - 1) / sizeof(void*);
}
