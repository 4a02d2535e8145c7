// What the parts of the Jet 4 writer share: the page size and page types, a
// row's place, and little-endian numbers (every number in the file is
// little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::forge::jet {

inline constexpr std::size_t kPageSize = 4096;

enum PageType : std::uint8_t {
  kDatabasePage = 0x00,
  kDataPage = 0x01,  // table rows, usage-map rows and long values
  kTableDefinitionPage = 0x02,
  kLeafIndexPage = 0x04,
  kUsageMapPage = 0x05,
};

// The byte after the page type on every page but page 0.
inline constexpr std::uint8_t kPageMark = 0x01;

// A row's place, stored in 4 bytes: the row number in the low byte, the page
// number in the three above it.
struct RowPlace {
  std::uint32_t page = 0;
  std::uint8_t row = 0;
  std::uint32_t Packed() const { return page << 8 | row; }
};
inline constexpr std::uint32_t kMaxPageInPlace = 0xFFFFFF;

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
