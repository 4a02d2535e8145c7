// The keyed collections of the engine (the open-file table, the link table,
// the logical-file table): values in insertion order at 1-based places, each
// under a text key compared without regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text_compare.h"

namespace kestrel::engine {

template <class T>
class KeyedTable {
 public:
  // Adds `value` under `key`. When the key is there already, in any letter
  // case, nothing is added. Gives the value held under the key (valid until
  // the next Add or Remove) and whether it is the one just added.
  std::pair<T*, bool> Add(std::string_view key, T value) {
    auto [it, added] = index_.try_emplace(std::string(key), values_.size());
    if (!added) return {&values_[it->second], false};
    values_.push_back(std::move(value));
    return {&values_.back(), true};
  }

  // The value under `key`, null when none is.
  const T* Find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &values_[it->second];
  }

  // The value at place `index`, null outside 1 .. Count().
  const T* At(std::int32_t index) const {
    if (index < 1 || index > Count()) return nullptr;
    return &values_[static_cast<std::size_t>(index - 1)];
  }

  std::int32_t Count() const { return static_cast<std::int32_t>(values_.size()); }

  // Takes out the value under `key`; the values after it move up one place.
  // A key that is not there changes nothing.
  void Remove(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    const std::size_t place = it->second;
    index_.erase(it);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
    for (auto& entry : index_) {
      if (entry.second > place) --entry.second;
    }
  }

  const std::vector<T>& values() const { return values_; }

 private:
  std::vector<T> values_;
  std::unordered_map<std::string, std::size_t, platform::NoCaseHash, platform::NoCaseEqual> index_;  // key -> place
};

}  // namespace kestrel::engine
