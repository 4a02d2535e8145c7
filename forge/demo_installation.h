// The demo installation: a small parts business written as the business
// system keeps it, for trying the export, for its end-to-end tests and for the
// benchmarks.
//
//   DIR/tyrCatalog.ini                       Server SRV01, Directory STO042
//   DIR/home/MasterFileInformation.mdb       the definition catalog
//   DIR/unc/SRV01/VALDLNK/                   ttymap (no entry for this computer:
//                                            it runs as terminal "0"), LINKSFILE,
//                                            the directory and data files under DATA
//
// The tables, in the order of their boxes:
//
//   PARTS_MASTER            keyed by part ID (IsamPlus index), `records` rows; 23
//                           fields of mixed types; the large table
//   CUSTOMER_MASTER         keyed by customer number (classic index, 4 levels,
//                           numbered top-down); each record joined from two data
//                           files; address block with state ("Y") and postal
//                           code ("Z") fields
//   VENDOR_MASTER           read by record number, status 1 to 2: records of other
//                           statuses, never-used and deleted records (free chain)
//                           are left out; one vendor repeats an ID and is refused
//                           by the unique index; one field lies beyond the record
//                           and stays null
//   INVOICE_HISTORY         keyed by invoice number (classic index): the header
//                           segment of each invoice
//   INVOICE_HISTORY_DETAIL  the lines of the invoice segment chains, keyed by
//                           invoice number too (IsamPlus index, 3 levels):
//                           chains of 1 to 3 segments, remark lines, kinds
//                           divisible by 5, the warranty title, an invoice
//                           without lines
//   PRICE_HISTORY           keyed by part ID with equal keys (IsamPlus index
//                           with duplicate keys)
//   SUPERCEDES              index keys only (IsamPlus, no data file, text key):
//                           plain supersessions and "Z" groups of three entries
//
// The data is pseudo-random from std::mt19937_64 with the seed, one stream per
// table, so that a seed and a record count always give the same installation.
// Compressed text uses only the running system's alphabet " ,-.0-9A-Z".
//
// Next to the files the writer returns what an export must produce: for every
// table its columns and the decoded rows in the order the transfer writes
// them, worked out from the values the writer chose (not by decoding the
// files). Dates are "YYYY-MM-DD" text, text is UTF-8, Long and the unscaled
// whole-number fields are integers, Single and Currency reals, a field that
// cannot be read null.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/database.h"
#include "forge/catalog_writer.h"

namespace kestrel::forge {

inline constexpr std::int64_t kDemoDefaultRecords = 2000;
inline constexpr std::uint64_t kDemoDefaultSeed = 1;
// Record numbers and index nodes stay well inside their fields up to here.
inline constexpr std::int64_t kDemoMaxRecords = 10'000'000;
inline constexpr const char* kDemoServer = "SRV01";
inline constexpr const char* kDemoDirectory = "STO042";
inline constexpr const char* kDemoLargeTable = "PARTS_MASTER";

struct DemoIndex {
  std::string name;
  bool unique = false;  // primary or unique
  bool primary = false;  // the table's key
  std::vector<std::string> columns;  // in key order
};

// One table as the export must leave it.
struct DemoTable {
  std::string name;
  std::vector<std::string> columns;                // in catalog order
  std::vector<std::vector<catalog::Value>> rows;   // in transfer order; empty unless collected
  std::vector<DemoIndex> indexes;                  // the catalog's indexes of the table, its key among them
  std::string level;                               // TableHierarchy: "Top Level", "Mid-Level", "Bottom Level"
  std::string key_file;                            // its key index; empty when read by record number
  // What the export's report of the table says: passes (records or invoice
  // lines looked at), rows written, rows refused by a unique index, records
  // left out by the status range.
  std::int64_t read = 0;
  std::int64_t written = 0;
  std::int64_t refused = 0;
  std::int64_t left_out = 0;
  bool text_key = false;  // its key is text: the export notes that no key range applies
};

struct DemoInstallation {
  std::filesystem::path root;
  std::filesystem::path config;    // root/tyrCatalog.ini
  std::filesystem::path home;      // root/home
  std::filesystem::path unc_root;  // root/unc
  std::vector<DemoTable> tables;   // in box order

  const DemoTable& Table(std::string_view name) const;  // std::out_of_range when none
};

enum class DemoRows {
  kCollect,    // fill DemoTable::rows
  kCountOnly,  // counts only: for large record counts
};

// Writes the demo installation into `dir` (created when missing; the files it
// writes are replaced). `records`: rows of PARTS_MASTER, 0 to kDemoMaxRecords
// (std::invalid_argument otherwise). The catalog is an Access (Jet 4) file,
// as at a real installation, unless `catalog_format` says SQLite; both hold
// the same rows. Errors of writing reach the caller.
DemoInstallation WriteDemoInstallation(const std::filesystem::path& dir, std::int64_t records = kDemoDefaultRecords,
                                       std::uint64_t seed = kDemoDefaultSeed, DemoRows rows = DemoRows::kCollect,
                                       CatalogFormat catalog_format = CatalogFormat::kJet);

// The arguments after the program name that export every table of the
// installation into `target`: --config, --home and --unc-root, then
// export --all --target.
std::vector<std::string> DemoExportArguments(const DemoInstallation& demo, const std::filesystem::path& target);

}  // namespace kestrel::forge
