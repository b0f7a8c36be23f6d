// The table a benchmark program prints at the end: one row per measure, one
// column per number of cubes, each cell the value and its ratio to the
// anchor measured beside it in the same run, then the value at the last size
// over the value at the first. A row with a target also gets a verdict: the
// sizes at which its ratio misses the target, or "met".
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "1000,10000" -> {1000, 10000}.
inline std::vector<uint32_t> ParseSizes(const std::string& text) {
  std::vector<uint32_t> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) sizes.push_back(static_cast<uint32_t>(std::stoul(item)));
  }
  return sizes;
}

// One measured value per size, with the anchor measured beside it (none: no
// ratio).
struct Row {
  std::string what;
  std::string unit;  // of the value
  bool higherIsBetter = true;
  std::string anchorName;
  std::map<uint32_t, double> value;
  std::map<uint32_t, double> anchor;
  // The ratio to reach (at least when higher is better, at most otherwise);
  // 0: none.
  double target = 0;
};

class RatioTable {
 public:
  Row& Get(const std::string& what, const std::string& unit, bool higherIsBetter, const std::string& anchorName) {
    for (Row& row : rows_) {
      if (row.what == what) return row;
    }
    rows_.push_back({what, unit, higherIsBetter, anchorName, {}, {}, 0});
    return rows_.back();
  }

  void Print(const std::vector<uint32_t>& sizes) const {
    bool verdicts = false;
    for (const Row& row : rows_) verdicts = verdicts || row.target > 0;
    std::printf("\n%-52s %-9s", "measure (value; ratio to anchor)", "unit");
    for (uint32_t size : sizes) std::printf(" %22u", size);
    std::printf(" %11s  %s\n", "last/first", verdicts ? "verdict; anchor" : "anchor");
    for (const Row& row : rows_) {
      std::printf("%-52s %-9s", row.what.c_str(), row.unit.c_str());
      for (uint32_t size : sizes) {
        const auto value = row.value.find(size);
        if (value == row.value.end()) {
          std::printf(" %22s", "-");
          continue;
        }
        const auto anchor = row.anchor.find(size);
        char cell[64];
        if (anchor != row.anchor.end() && anchor->second > 0) {
          std::snprintf(cell, sizeof cell, "%.4g (%.2fx)", value->second, value->second / anchor->second);
        } else {
          std::snprintf(cell, sizeof cell, "%.4g", value->second);
        }
        std::printf(" %22s", cell);
      }
      const auto first = row.value.find(sizes.front());
      const auto last = row.value.find(sizes.back());
      if (first != row.value.end() && last != row.value.end() && first->second > 0 && sizes.size() > 1) {
        std::printf(" %10.2fx", last->second / first->second);
      } else {
        std::printf(" %11s", "-");
      }
      if (verdicts && row.target > 0) {
        std::printf("  %s; %s\n", Verdict(row).c_str(), row.anchorName.c_str());
      } else {
        std::printf("  %s\n", row.anchorName.c_str());
      }
    }
  }

 private:
  static std::string Verdict(const Row& row) {
    char target[48];
    std::snprintf(target, sizeof target, "%s %.2fx", row.higherIsBetter ? ">=" : "<=", row.target);
    std::string missed;
    size_t measured = 0;
    for (const auto& [size, value] : row.value) {
      const auto anchor = row.anchor.find(size);
      if (anchor == row.anchor.end() || anchor->second <= 0) continue;
      ++measured;
      const double ratio = value / anchor->second;
      if (row.higherIsBetter ? ratio < row.target : ratio > row.target) {
        if (!missed.empty()) missed += ',';
        missed += std::to_string(size);
      }
    }
    std::string verdict = std::string("target ") + target;
    if (measured == 0) return verdict + " not measured";
    if (missed.empty()) return verdict + ": met";
    return verdict + ": MISSED at " + missed;
  }

  std::deque<Row> rows_;  // rows handed out stay where they are
};

}  // namespace BenchSupport
