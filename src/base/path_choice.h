// PathChoice caches the function table that a primitive's chooser picked, so
// that the choice is made once per process on first use: a relaxed atomic
// pointer, no lock (two threads that choose at once pick the same table). A
// change of the test mask (cpu_features_hide) makes it choose
// again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/cpu_features.h"

namespace signedlink {

template <typename Table>
class PathChoice {
 public:
  using Chooser = const Table* (*)();

  constexpr PathChoice() = default;
  PathChoice(const PathChoice&) = delete;
  PathChoice& operator=(const PathChoice&) = delete;

  // get returns the cached table, running choose (which never returns null)
  // on first use and after the test mask changed.
  [[nodiscard]] const Table* get(Chooser choose) {
    const uint32_t generation = cpu_features_generation();
    const Table* table = table_.load(std::memory_order_relaxed);
    if (table != nullptr && generation_.load(std::memory_order_relaxed) == generation) return table;
    return choose_again(choose, generation);
  }

 private:
  // choose_again is the slow path, out of line: inlined, the chooser's loop
  // over its getters would make every caller of get save registers for it.
  [[gnu::noinline]] const Table* choose_again(Chooser choose, uint32_t generation) {
    const Table* table = choose();
    generation_.store(generation, std::memory_order_relaxed);
    table_.store(table, std::memory_order_relaxed);
    return table;
  }

  std::atomic<const Table*> table_{nullptr};
  std::atomic<uint32_t> generation_{0};
};

// PathRegistry: every path of one primitive, the one list that its chooser,
// `signedlink info` and the path tests all read. software is the
// constant-time table, always there; hardware holds the getters of the other
// tables in the order the chooser prefers them. Each getter returns its
// table, or null where the processor (after the test mask) or the build lacks
// what it needs. A table carries its name (Table::name).
template <typename Table>
struct PathRegistry {
  using Getter = const Table* (*)();
  static constexpr size_t kMaxPaths = 8;

  // The tables this processor and build offer now, the software one first.
  struct Available {
    const Table* tables[kMaxPaths] = {};
    size_t num = 0;
    [[nodiscard]] const Table* const* begin() const { return tables; }
    [[nodiscard]] const Table* const* end() const { return tables + num; }
  };

  const Table* software;
  const Getter* hardware;
  size_t num_hardware;

  // choose returns the first hardware table there is, or the software one.
  [[nodiscard]] const Table* choose() const {
    for (size_t i = 0; i < num_hardware; ++i) {
      if (const Table* t = hardware[i]()) return t;
    }
    return software;
  }

  // available returns every table there is, the software one first.
  [[nodiscard]] Available available() const {
    Available out;
    out.tables[out.num++] = software;
    for (size_t i = 0; i < num_hardware && out.num < kMaxPaths; ++i) {
      if (const Table* t = hardware[i]()) out.tables[out.num++] = t;
    }
    return out;
  }
};

}  // namespace signedlink
