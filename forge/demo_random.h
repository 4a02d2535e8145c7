// The demo's pseudo-random numbers: one stream per table, from the seed.
// Only what the standard fixes is used (the engine and std::seed_seq, not the
// distributions or std::shuffle), so a seed gives the same data everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::forge::demo {

class Rng {
 public:
  Rng(std::uint64_t seed, std::uint32_t stream) {
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), stream};
    engine_.seed(seq);
  }
  // lo to hi inclusive.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Percent(int p) { return Between(0, 99) < p; }
  char Letter() { return static_cast<char>('A' + Between(0, 25)); }
  char Digit() { return static_cast<char>('0' + Between(0, 9)); }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Between(0, static_cast<std::int64_t>(N) - 1))];
  }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Between(0, 255));
    return out;
  }
  std::string Digits(std::size_t n) {
    std::string out(n, '0');
    for (char& c : out) c = Digit();
    return out;
  }
  // Fisher-Yates.
  void Shuffle(std::vector<std::int32_t>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[static_cast<std::size_t>(Between(0, static_cast<std::int64_t>(i) - 1))]);
    }
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace kestrel::forge::demo
