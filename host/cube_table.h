// The data of a cube: a table of fixed-width rows generated deterministically
// from a seed and a row count, and its byte encoding (what a report instance
// saves as its cube data). Decoding checks every size against the bytes it
// has, so damaged input gives an error, never a huge allocation.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace CubeHost {

struct CubeRow {
  int32_t key = 0;
  int32_t dimension = 0;
  int64_t measure = 0;
  double value = 0.0;
  friend bool operator==(const CubeRow&, const CubeRow&) = default;
};

class CubeTable {
 public:
  static constexpr uint32_t kColumnCount = 4;
  static constexpr size_t kRowBytes = 24;
  static constexpr size_t kHeaderBytes = 20;  // magic, version, row count, column count

  CubeTable() = default;
  // The same seed and count always give the same rows.
  static CubeTable Generate(uint64_t seed, uint64_t rowCount);

  const std::vector<CubeRow>& Rows() const { return rows_; }
  uint64_t RowCount() const { return rows_.size(); }
  // Bytes the rows take (what the data holds in memory).
  uint64_t ByteCount() const { return rows_.size() * kRowBytes; }

  std::vector<uint8_t> Encode() const;
  // False (with `error` set and `table` unchanged) for bytes that are not an
  // encoded table.
  static bool Decode(std::span<const uint8_t> bytes, CubeTable& table, std::string& error);

  friend bool operator==(const CubeTable&, const CubeTable&) = default;

 private:
  std::vector<CubeRow> rows_;
};

// The time this process's host has spent on its tables' bytes: encoding a
// table for a save, making the buffer, decoding it and freeing it on a load,
// and freeing a report instance's table. A benchmark takes it off the module
// calls it times (which call into the host), so what is left is the module's
// part; it costs two clock reads per span.
class TableWorkClock {
 public:
  static uint64_t Nanoseconds();

  // Adds the time from its making to its end.
  class Span {
   public:
    Span() : start_(std::chrono::steady_clock::now()) {}
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span();

   private:
    std::chrono::steady_clock::time_point start_;
  };
};

}  // namespace CubeHost
