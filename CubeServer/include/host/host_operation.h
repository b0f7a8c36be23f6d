// Tracing host calls back to operation numbers.
//
// Every host interface of this folder names its methods descriptively and keeps
// a table, kOperations, from operation number to method. Numbers count
// IUnknown's three operations as 0 to 2 (and, on automation interfaces, the
// dispatch base's operation as 3). An operation known only by its role has no
// number of its own; the table gives it one from kUnpositionedBase upwards and
// marks it unpositioned, so that calls to it can still be traced and switched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct HostOperation {
  int32_t number;
  std::string_view method;
  bool positioned = true;
};

inline constexpr int32_t kUnpositionedBase = 1000;

// The method of an operation number in a table; empty when the table lacks it.
template <size_t N>
constexpr std::string_view HostMethodOf(const HostOperation (&table)[N], int32_t number) {
  for (const HostOperation& operation : table) {
    if (operation.number == number) return operation.method;
  }
  return {};
}

// The operation number of a method; -1 when the table lacks it.
template <size_t N>
constexpr int32_t HostOperationOf(const HostOperation (&table)[N], std::string_view method) {
  for (const HostOperation& operation : table) {
    if (operation.method == method) return operation.number;
  }
  return -1;
}

// Compile-time check of a table: numbers strictly increasing, positioned ones
// below kUnpositionedBase, unpositioned ones from it on.
template <size_t N>
constexpr bool HostTableIsWellFormed(const HostOperation (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].positioned != (table[i].number < kUnpositionedBase)) return false;
    if (i > 0 && table[i].number <= table[i - 1].number) return false;
  }
  return true;
}
