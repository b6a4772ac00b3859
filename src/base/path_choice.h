// PathChoice caches the function table that a primitive's chooser picked, so
// that the choice is made once per process on first use: a relaxed atomic
// pointer, no lock (two threads that choose at once pick the same table). A
// change of the test mask (cpu_features_hide) makes it choose
// again.
#pragma once

#include <atomic>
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
    table = choose();
    generation_.store(generation, std::memory_order_relaxed);
    table_.store(table, std::memory_order_relaxed);
    return table;
  }

 private:
  std::atomic<const Table*> table_{nullptr};
  std::atomic<uint32_t> generation_{0};
};

// first_available returns the first of the getters' tables that is not null,
// or fallback (the software path) when every getter says "not available".
template <typename Table, typename... Getters>
[[nodiscard]] const Table* first_available(const Table* fallback, Getters... getters) {
  const Table* chosen = nullptr;
  ((chosen = chosen != nullptr ? chosen : getters()), ...);
  return chosen != nullptr ? chosen : fallback;
}

}  // namespace signedlink
