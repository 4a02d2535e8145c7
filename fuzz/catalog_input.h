// The input of catalog_fuzzer: the whole of a definition catalog file
// MasterFileInformation.mdb, byte for byte, as the catalog reader finds it in
// the catalog folder. The reader tells the two formats apart by the first
// bytes; what it and libmdb go on to read (numbers little-endian in a Jet
// file, big-endian in a SQLite file):
//
//   offset     size  content
//   0          4     00 01 00 00: an Access (Jet) database, page 0 being its
//                    database page:
//     4        16      "Standard Jet DB" (or "Standard ACE DB") and a zero byte
//     0x14     4       the version: 0 Jet 3 (pages of 2 KiB), 1 Jet 4 (pages of
//                      4 KiB, as forge writes it), 2 and above later versions
//     0x18     128     the masked area (RC4 with the key C7 DA 39 6B): code
//                      page, database key, password, sort order, creation date
//     page 1           forge: the page of usage maps
//     page 2           the definition of MSysObjects, whose rows name each
//                      table (Name, Type 1, Flags) and its first definition
//                      page (the low 24 bits of Id); a file shorter than
//                      three pages is refused before its catalog is read
//     per table        definition pages (columns, indexes, usage maps of its
//                      data pages), data pages (row counts and row offsets
//                      with the deleted and moved flags of jet_file.h),
//                      long-value pages of Memo columns
//   0          16    "SQLite format 3" and a zero byte: a SQLite database
//                    (offset 16, the page size; offset 18 and 19, 1 or 2 for
//                    a rollback journal or a write-ahead log)
//
// Any other start is no catalog. Any byte string is an input.
#pragma once

#include <string_view>

namespace kestrel::fuzz {

inline constexpr std::string_view kJetMagic("\x00\x01\x00\x00", 4);
inline constexpr std::string_view kSqliteMagic("SQLite format 3\0", 16);

enum class CatalogInputFormat { kJet, kSqlite, kNeither };

// The format the first bytes announce (the engine name of a Jet file is not
// looked at here).
inline CatalogInputFormat FormatOf(std::string_view bytes) {
  if (bytes.substr(0, kJetMagic.size()) == kJetMagic) return CatalogInputFormat::kJet;
  if (bytes.substr(0, kSqliteMagic.size()) == kSqliteMagic) return CatalogInputFormat::kSqlite;
  return CatalogInputFormat::kNeither;
}

}  // namespace kestrel::fuzz
