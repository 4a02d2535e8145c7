// What the parts of the Jet 4 writer share besides the page layout they all
// write by (catalog/jet_page_layout.h, `page_layout` here): the page size, a
// row's place, and little-endian numbers (every number in the file is
// little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/jet_page_layout.h"

namespace kestrel::forge::jet {

namespace page_layout = ::kestrel::catalog::jet;

// The writer writes Jet 4 files.
inline constexpr const page_layout::Format& kFormat = page_layout::kJet4;
inline constexpr std::size_t kPageSize = kFormat.page_size;

// A row's place, as page_layout::kPlaceSize bytes.
struct RowPlace {
  std::uint32_t page = 0;
  std::uint8_t row = 0;
  std::uint32_t Packed() const {
    return page << (8 * page_layout::kPlacePageOffset) | row << (8 * page_layout::kPlaceRowOffset);
  }
};
inline constexpr std::uint32_t kMaxPageInPlace = (1u << (8 * page_layout::kPlacePageSize)) - 1;

// Hands out page numbers in order, from 0.
class PageNumbers {
 public:
  std::uint32_t Take() { return next_++; }
  std::uint32_t count() const { return next_; }

 private:
  std::uint32_t next_ = 0;
};

inline void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void Put8(std::string& bytes, std::size_t at, std::uint32_t value) { PutLe(bytes, at, value, 1); }
inline void Put16(std::string& bytes, std::size_t at, std::uint32_t value) { PutLe(bytes, at, value, 2); }
inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) { PutLe(bytes, at, value, 4); }

inline void AppendLe(std::string& bytes, std::uint64_t value, std::size_t size) {
  bytes.resize(bytes.size() + size);
  PutLe(bytes, bytes.size() - size, value, size);
}
inline void Append8(std::string& bytes, std::uint32_t value) { AppendLe(bytes, value, 1); }
inline void Append16(std::string& bytes, std::uint32_t value) { AppendLe(bytes, value, 2); }
inline void Append32(std::string& bytes, std::uint32_t value) { AppendLe(bytes, value, 4); }

}  // namespace kestrel::forge::jet
