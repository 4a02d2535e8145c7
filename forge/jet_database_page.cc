// Page 0, the database page: up to 0x18 as catalog/jet_page_layout.h lays it
// out (engine "Standard Jet DB", version 1: Jet 4); then, little-endian:
//
//   OFFSET  SIZE  CONTENT
//   0x18     128  the masked area, stored XORed with the RC4 key stream of the
//                 key C7 DA 39 6B; unmasked it holds:
//     0x3C     2    code page 1252
//     0x3E     4    database key 0: the other pages are not encrypted
//     0x42    40    the password, XORed with a mask made of the creation date:
//                   its whole days as a 32-bit number, repeated; stored as the
//                   mask alone, that is, no password
//     0x6E     2    sort order 0x0409 (General)
//     0x72     8    creation date, a double: days since 1899-12-30
//   other bytes   0
#include "forge/jet_database_page.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "forge/jet_format.h"

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kMaskedOffset = page_layout::kVersionOffset + page_layout::kVersionSize;
constexpr std::size_t kMaskedSize = 128;
constexpr std::array<std::uint8_t, 4> kMaskKey = {0xC7, 0xDA, 0x39, 0x6B};

constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::uint32_t kCodePage = 1252;
constexpr std::size_t kDatabaseKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kPasswordSize = 40;
constexpr std::size_t kSortOrderOffset = 0x6E;
constexpr std::uint32_t kGeneralSortOrder = 0x0409;
constexpr std::size_t kCreatedOffset = 0x72;

static_assert(kCreatedOffset + sizeof(double) <= kMaskedOffset + kMaskedSize);
static_assert(kMaskedOffset == 0x18);

// RC4: XORs `bytes` with the key stream of `key`.
void Rc4(std::string& bytes, std::size_t from, std::size_t size, const std::array<std::uint8_t, 4>& key) {
  std::array<std::uint8_t, 256> s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0, b = 0;
  for (std::size_t k = 0; k < size; ++k) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    bytes[from + k] = static_cast<char>(static_cast<std::uint8_t>(bytes[from + k]) ^ s[static_cast<std::uint8_t>(s[a] + s[b])]);
  }
}

}  // namespace

std::string DatabasePage(DateTime created) {
  std::string page(kPageSize, '\0');
  page.replace(0, page_layout::kFileMagic.size(), page_layout::kFileMagic);
  page.replace(page_layout::kEngineNameOffset, page_layout::kJetEngineName.size(), page_layout::kJetEngineName);
  Put32(page, page_layout::kVersionOffset, page_layout::kJet4Version);

  Put16(page, kCodePageOffset, kCodePage);
  Put32(page, kDatabaseKeyOffset, 0);
  const auto whole_days = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(created.days)));
  for (std::size_t i = 0; i < kPasswordSize; i += 4) Put32(page, kPasswordOffset + i, whole_days);
  Put16(page, kSortOrderOffset, kGeneralSortOrder);
  PutLe(page, kCreatedOffset, std::bit_cast<std::uint64_t>(created.days), sizeof(double));

  Rc4(page, kMaskedOffset, kMaskedSize, kMaskKey);
  return page;
}

}  // namespace kestrel::forge::jet
