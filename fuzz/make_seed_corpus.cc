// Writes the seed corpus of the fuzz targets with the project's own writers:
//
//   make_seed_corpus DIR
//
// DIR/logical_file_fuzzer/  one-file installations: classic and IsamPlus
//                           indexes of 1 to 3 levels, with and without
//                           duplicate keys, empty indexes as InitFile writes
//                           them, "L" files with deleted records
// DIR/codec_fuzzer/         record buffers with the arguments of the codec
// DIR/catalog_fuzzer/       definition catalogs as SQLite and Jet files: the
//                           demo's, a small one with text beyond ASCII; Jet
//                           files lived in (deleted and moved rows), with a
//                           row to a data page, with Memo values, without a
//                           table, with the map's primary index renamed or
//                           missing; SQLite without the map's index
// DIR/export_fuzzer/        the demo's share with and without parts, and
//                           with one data file's files alone, under both
//                           catalog formats and each way of running the export
//
// Each folder's files are replaced. fuzz/update-corpus.sh runs this and
// minimizes the seeds into the checked-in fuzz/corpus; run it again after
// changing an input layout or a writer.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/database.h"
#include "engine/codec.h"
#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/demo_installation.h"
#include "forge/index_writer.h"
#include "forge/installation_writer.h"
#include "forge/jet_writer.h"
#include "fuzz/catalog_input.h"
#include "fuzz/codec_input.h"
#include "fuzz/export_input.h"
#include "fuzz/logical_file_input.h"
#include "fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kestrel::forge::BuiltIndex;
using kestrel::forge::DataFileWriter;
using kestrel::forge::FileSpec;
using kestrel::forge::IndexFormat;
using kestrel::forge::IndexOptions;
using kestrel::forge::IndexWriter;
using kestrel::forge::NodeFill;
using kestrel::fuzz::LogicalFileInput;

struct Seed {
  std::string name;
  std::string bytes;
};

// Keys "K000Z...", "K001Z...", ... (padded with Z to the key length of 4 or
// more), records 101, 102, ...; with `repeat` > 1 each key `repeat` times,
// numbered in the extra bytes of an IsamPlus index with duplicate keys.
BuiltIndex Index(IndexOptions options, int keys, int repeat = 1) {
  IndexWriter writer(options);
  const bool tagged = options.format == IndexFormat::kIsamPlus && options.duplicate_keys;
  std::int32_t record = 101;
  for (int i = 0; i < keys; ++i) {
    std::string key = "K" + std::to_string(1000 + i).substr(1);
    key.resize(static_cast<std::size_t>(options.key_length), 'Z');
    for (int r = 0; r < repeat; ++r) writer.Add(key, record++, tagged ? static_cast<std::uint16_t>(r) : 0);
  }
  return writer.Finish();
}

// The files of a one-directory installation as an input: the link entries
// of the writer's files, its directory file and its data file.
LogicalFileInput FromWriter(const DataFileWriter& data) {
  LogicalFileInput in;
  for (const auto& link : data.LinkEntries()) {
    in.link_file += kestrel::forge::InstallationWriter::LinkRecord(link.link_file, link.resolution_file);
  }
  in.directory_file = data.DirectoryBytes();
  in.data_file = std::string(data.DataBytes());
  return in;
}

DataFileWriter NewData() { return DataFileWriter(kestrel::fuzz::kDirectoryPath, kestrel::fuzz::kDirectory); }

FileSpec Spec(std::string name = kestrel::fuzz::kShortName) {
  FileSpec spec;
  spec.name = std::move(name);
  return spec;
}

// The index as the one logical file FUZZ, searched for `key`.
LogicalFileInput IndexInstallation(const BuiltIndex& index, std::string key) {
  DataFileWriter data = NewData();
  data.AddIndexFile(Spec(), index);
  LogicalFileInput in = FromWriter(data);
  in.key = std::move(key);
  return in;
}

// `leaf` and `internal` entries per node; 0 for as many as fit.
IndexOptions Options(IndexFormat format, std::int32_t key_length, std::int32_t leaf, std::int32_t internal = 0) {
  IndexOptions options;
  options.format = format;
  options.key_length = key_length;
  options.leaf_fill = leaf ? NodeFill::Count(leaf) : NodeFill::Fraction(1.0);
  if (internal) options.internal_fill = NodeFill::Count(internal);
  return options;
}

std::vector<Seed> LogicalFileSeeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, const LogicalFileInput& in) { seeds.push_back({std::move(name), in.Encode()}); };
  constexpr IndexFormat kClassic = IndexFormat::kClassic;
  constexpr IndexFormat kIsamPlus = IndexFormat::kIsamPlus;

  {  // AAA, BBB, CCC with records 7, 8, 9 in one classic leaf, by each name form.
    IndexWriter writer(Options(kClassic, 3, 0));
    writer.Add("AAA", 7);
    writer.Add("BBB", 8);
    writer.Add("CCC", 9);
    const BuiltIndex index = writer.Finish();
    for (std::uint8_t form = 0; form < kestrel::fuzz::kNameForms.size(); ++form) {
      LogicalFileInput in = IndexInstallation(index, "BB");
      in.options = form;
      add("classic-1-level-name-" + std::to_string(form), in);
    }
  }
  add("classic-2-levels", IndexInstallation(Index(Options(kClassic, 6, 6), 20), "K010"));
  add("classic-3-levels", IndexInstallation(Index(Options(kClassic, 4, 2, 2), 7), "K004"));
  {
    IndexOptions options = Options(kClassic, 4, 2, 2);
    options.order = kestrel::forge::NodeOrder::kTopDown;
    add("classic-3-levels-top-down", IndexInstallation(Index(options, 7), "K002"));
  }
  {
    IndexOptions options = Options(kClassic, 5, 3, 2);
    options.duplicate_keys = true;
    add("classic-duplicates", IndexInstallation(Index(options, 4, 3), "K001"));
  }
  {
    IndexOptions options = Options(kClassic, 8, 4);
    options.spare_nodes = 2;
    options.filler = '\xFF';
    add("classic-spare-nodes-ff-filler", IndexInstallation(Index(options, 9), "K005"));
  }
  add("classic-empty", IndexInstallation(kestrel::forge::InitIndex(10, false, 0, 3), "ANY"));
  add("classic-empty-duplicates-blocking", IndexInstallation(kestrel::forge::InitIndex(6, true, 100, 1), ""));

  add("isamplus-1-level", IndexInstallation(Index(Options(kIsamPlus, 8, 0), 5), "K003"));
  add("isamplus-2-levels", IndexInstallation(Index(Options(kIsamPlus, 8, 3), 6), "K004"));
  add("isamplus-3-levels", IndexInstallation(Index(Options(kIsamPlus, 6, 2, 2), 5), "K001"));
  {
    IndexOptions options = Options(kIsamPlus, 6, 3);
    options.duplicate_keys = true;
    add("isamplus-duplicates", IndexInstallation(Index(options, 3, 2), "K001"));
  }

  {  // An index whose area follows an "L" file, listed second after that decoy.
    DataFileWriter data = NewData();
    FileSpec other = Spec("FUZZX");
    other.record_length = 40;
    other.last_record = 4;
    data.AddFile(other);
    data.AddIndexFile(Spec(), Index(Options(kClassic, 4, 3), 5));
    LogicalFileInput in = FromWriter(data);
    in.key = "K002";
    add("classic-after-another-file", in);
  }

  // "L" files: records 1, 2, 3, 5, 7 live, 4 and 6 deleted; DelRec of a live
  // one and of a deleted one.
  for (std::int32_t record : {5, 4}) {
    DataFileWriter data = NewData();
    FileSpec spec = Spec();
    spec.record_length = 32;
    spec.last_record = 8;
    const auto id = data.AddFile(spec);
    const std::vector<std::int32_t> numbers = {1, 2, 3, 5, 7};
    std::vector<std::string> bodies;  // status 1, then some text
    for (std::int32_t n : numbers) bodies.push_back(kestrel::engine::BigEndianBytes(1, 2) + "RECORD " + std::to_string(n));
    std::vector<kestrel::forge::LiveRecord> live;
    for (std::size_t i = 0; i < numbers.size(); ++i) live.push_back({numbers[i], bodies[i]});
    const std::vector<std::int32_t> deleted = {4, 6};
    data.BuildLFile(id, live, deleted);
    LogicalFileInput in = FromWriter(data);
    in.record = record;
    add("l-file-deleted-records-delrec-" + std::to_string(record), in);
  }
  {  // An "L" file as InitFile leaves it.
    DataFileWriter data = NewData();
    FileSpec spec = Spec();
    spec.record_length = 64;
    spec.last_record = 3;
    data.InitFile(data.AddFile(spec));
    LogicalFileInput in = FromWriter(data);
    in.record = 2;
    add("l-file-empty", in);
  }
  return seeds;
}

std::vector<Seed> CodecSeeds() {
  using kestrel::fuzz::CodecInput;
  std::vector<Seed> seeds;
  auto add = [&](std::string name, const CodecInput& in) { seeds.push_back({std::move(name), in.Encode()}); };
  {
    CodecInput in;
    in.opcode = 'C';
    in.position = 3;
    in.value = 1234;
    in.data = std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
    add("numeric-c", in);
  }
  {
    CodecInput in;
    in.opcode = 'K';
    in.position = 6;
    in.value = -2;
    in.data = std::string("\xFF\x80\x00\x7F\x01\x02\x03\x04", 8);
    add("numeric-k-at-the-end", in);
  }
  {  // 31 Dec 1999 in its three forms.
    CodecInput in;
    in.date_opcode = 'D';
    in.data = std::string("\x01\xE1\x3F", 3);
    add("date-d", in);
    in.date_opcode = 'R';
    in.data = std::string("\x0F\x1F\xFF", 3);
    add("date-r", in);
    in.date_opcode = 'C';
    in.data = std::string("\x2D\xA8", 2);
    add("date-c", in);
  }
  {
    CodecInput in;
    in.delimiter = ",";
    in.compare = 1;
    in.data = "ARCUST,,GLMAST,ab,AB,";
    add("split-ignoring-case", in);
  }
  {
    CodecInput in;
    in.delimiter = "  ";
    in.limit = 2;
    in.four = "-+*#";
    in.data = "HELLO  WORLD  1234/5.";
    add("split-limit-and-alphabet", in);
  }
  {
    CodecInput in;
    in.data = std::string("\xFA\x00\x12\x34\xF9\xFF\x00", 7);  // 64000 and above, an odd last byte
    add("ucm-high-pairs", in);
  }
  return seeds;
}

// ---- catalog_fuzzer ---------------------------------------------------------

namespace jet = kestrel::forge::jet;
using kestrel::forge::CatalogFormat;
using kestrel::forge::CatalogSpec;

// Two tables, one keyed and one read by record number, with text beyond
// ASCII (Jet keeps it uncompressed) next to text it compresses.
CatalogSpec SmallCatalog() {
  CatalogSpec contents;
  contents.fields = {{"PARTS", "PART_ID", "U", 4, 3, 0},
                 {"PARTS", "DESCRIPTION", "C", 20, 7, 0},
                 {"PARTS", "PRICE", "M", 4, 27, 2},
                 {"VENDORS", "STATUS", "I", 2, 1, 0},
                 {"VENDORS", "NAME", "A", 30, 3, 0},
                 {"VENDORS", "VILLE_ÉTÉ", "A", 10, 33, 0}};
  kestrel::forge::MapRow parts;
  parts.table = "PARTS";
  parts.key_index = "PARTX";
  parts.data_files[0] = "PARTDB";
  parts.index_field = "PART_ID";
  kestrel::forge::MapRow vendors;
  vendors.table = "VENDORS";
  vendors.data_files[0] = "VENDDB";
  vendors.hierarchy = "Mid-Level";
  vendors.starting_status = 1;
  vendors.ending_status = 2;
  contents.map = {parts, vendors};
  contents.keys = {{"PARTX", "Part ID – the number on the box", "U", 1, 99999, 4, 0, 0}};
  contents.indexes = {{"PARTS", "PrimaryKey", "PART_ID", true, true, false},
                  {"PARTS", "ByDescription", "DESCRIPTION", false, false, true},
                  {"VENDORS", "PrimaryKey", "NAME", true, true, false}};
  return contents;
}

std::vector<Seed> CatalogSeeds(const fs::path& scratch) {
  std::vector<Seed> seeds;
  const fs::path file = scratch / "catalog.mdb";
  auto add_file = [&](std::string name, CatalogFormat expected) {
    if (expected == CatalogFormat::kSqlite) {
      // Pages of 512 bytes rather than 4 KiB: smaller seeds, and tables
      // whose B-trees have interior pages.
      auto db = kestrel::catalog::Database::Open(file);
      db->Execute("PRAGMA page_size = 512");
      db->Execute("VACUUM");
    }
    std::string bytes = kestrel::fuzz::ReadScratchFile(file);
    const auto format = kestrel::fuzz::FormatOf(bytes);
    if (format != (expected == CatalogFormat::kJet ? kestrel::fuzz::CatalogInputFormat::kJet
                                                   : kestrel::fuzz::CatalogInputFormat::kSqlite)) {
      throw std::runtime_error("the catalog seed " + name + " does not start as its format does");
    }
    seeds.push_back({std::move(name), std::move(bytes)});
  };
  auto add_jet = [&](std::string name, const jet::Database& database) {
    jet::WriteDatabase(file, database);
    add_file(std::move(name), CatalogFormat::kJet);
  };
  auto table = [](jet::Database& database, const char* name) -> jet::Table& {
    for (jet::Table& t : database.tables) {
      if (t.name == name) return t;
    }
    throw std::logic_error(std::string("no catalog table ") + name);
  };

  for (CatalogFormat format : {CatalogFormat::kSqlite, CatalogFormat::kJet}) {
    const bool is_jet = format == CatalogFormat::kJet;
    const auto demo = kestrel::forge::WriteDemoInstallation(scratch / (is_jet ? "demo-jet" : "demo-sqlite"), 0,
                                                            kestrel::forge::kDemoDefaultSeed,
                                                            kestrel::forge::DemoRows::kCountOnly, format);
    fs::copy_file(demo.home / kestrel::catalog::kCatalogFileName, file, fs::copy_options::overwrite_existing);
    add_file(is_jet ? "demo-jet" : "demo-sqlite", format);
    kestrel::forge::CatalogOptions options;
    options.format = format;
    kestrel::forge::WriteCatalog(file, SmallCatalog(), options);
    add_file(is_jet ? "small-jet" : "small-sqlite", format);
  }
  {  // Deleted rows and moved rows, as a catalog edited in Access shows them.
    kestrel::forge::CatalogMarks marks;
    jet::LivedIn map;
    map.deleted = {{0, {std::int64_t{9}, std::string("OLDTABLE"), jet::Null{}, std::string("OLDDB"), jet::Null{},
                        jet::Null{}, jet::Null{}, std::string("Top Level"), jet::Null{}, jet::Null{}, jet::Null{}}}};
    map.moved = {1};
    marks[kestrel::catalog::kLogicalMap] = map;
    jet::LivedIn fields;
    fields.moved = {0, 4};
    marks[kestrel::catalog::kFileDefinitions] = fields;
    kestrel::forge::CatalogOptions options;
    options.format = CatalogFormat::kJet;
    options.marks = marks;
    kestrel::forge::WriteCatalog(file, SmallCatalog(), options);
    add_file("small-jet-lived-in", CatalogFormat::kJet);
  }
  {  // One row a data page: every table over several pages.
    jet::Database database = kestrel::forge::CatalogJetDatabase(SmallCatalog());
    for (jet::Table& t : database.tables) t.max_rows_per_page = 1;
    add_jet("small-jet-a-row-a-page", database);
  }
  {  // Descriptions in the row, in one long-value row and in a chain of them.
    jet::Database database = kestrel::forge::CatalogJetDatabase(SmallCatalog());
    jet::Table& fields = table(database, kestrel::catalog::kFileDefinitions);
    fields.rows[0].back() = std::string("a short description");
    fields.rows[1].back() = std::string(1500, 'd');
    fields.rows[2].back() = std::string(9000, 'e') + "€";
    add_jet("small-jet-memo-descriptions", database);
  }
  {  // LogicalRelations may be missing; LogicalIndex may not.
    jet::Database database = kestrel::forge::CatalogJetDatabase(SmallCatalog());
    std::erase_if(database.tables, [](const jet::Table& t) { return t.name == kestrel::catalog::kLogicalRelations; });
    add_jet("small-jet-without-relations", database);
    std::erase_if(database.tables, [](const jet::Table& t) { return t.name == kestrel::catalog::kLogicalIndex; });
    add_jet("small-jet-without-logical-index", database);
  }
  {  // The map's primary index under another name, then none at all.
    jet::Database database = kestrel::forge::CatalogJetDatabase(SmallCatalog());
    table(database, kestrel::catalog::kLogicalMap).indexes.front().name = "ById";
    add_jet("small-jet-primary-index-renamed", database);
    table(database, kestrel::catalog::kLogicalMap).indexes.clear();
    add_jet("small-jet-map-without-index", database);
  }
  {  // A SQLite catalog without the map's index.
    kestrel::forge::WriteCatalog(file, SmallCatalog());
    kestrel::catalog::Database::Open(file)->Execute("DROP INDEX \"LogicalMap.PrimaryKey\"");
    add_file("small-sqlite-map-without-index", CatalogFormat::kSqlite);
  }
  return seeds;
}

// ---- export_fuzzer ----------------------------------------------------------

// The demo's share as an input: every file that export_input.h lists, and no
// other (std::runtime_error when the demo writes one it does not list).
kestrel::fuzz::ExportInput DemoShare(const fs::path& dir, std::int64_t records) {
  const auto demo = kestrel::forge::WriteDemoInstallation(dir, records, kestrel::forge::kDemoDefaultSeed,
                                                          kestrel::forge::DemoRows::kCountOnly, CatalogFormat::kSqlite);
  const fs::path share = demo.unc_root / kestrel::forge::kDemoServer / "VALDLNK";
  kestrel::fuzz::ExportInput in;
  std::size_t found = 0;
  for (std::size_t i = 0; i < in.files.size(); ++i) {
    const fs::path path = share / kestrel::fuzz::kShareFiles[i];
    if (!fs::is_regular_file(path)) throw std::runtime_error("the demo's share has no " + path.string());
    in.files[i] = kestrel::fuzz::ReadScratchFile(path);
    ++found;
  }
  for (const auto& entry : fs::recursive_directory_iterator(share)) {
    if (!entry.is_directory() && found-- == 0) {
      throw std::runtime_error("the demo's share holds files that export_input.h does not list, " +
                               entry.path().string() + " among them");
    }
  }
  return in;
}

std::vector<Seed> ExportSeeds(const fs::path& scratch) {
  using namespace kestrel::fuzz;
  std::vector<Seed> seeds;
  struct Variant {
    const char* name;
    std::uint8_t options;
  };
  const Variant variants[] = {{"sqlite", 0},
                              {"jet-pipeline", kJetCatalog | kPipeline},
                              {"sqlite-commit-every-row-keep-indexes", kCommitEveryRow | kKeepSecondaryIndexes}};
  ExportInput with_parts = DemoShare(scratch / "share-3", 3);
  ExportInput without_parts = DemoShare(scratch / "share-0", 0);
  with_parts.options = variants[0].options;
  seeds.push_back({std::string("demo-3-parts-") + variants[0].name, with_parts.Encode()});
  without_parts.options = variants[1].options;
  seeds.push_back({std::string("demo-0-parts-") + variants[1].name, without_parts.Encode()});
  // The share with the files of one data file's tables alone (the others
  // empty, so that their tables stop at once): small inputs whose every
  // mutation lands in the files of the tables they export. Each runs the
  // export in the next way in turn; the invoices, the longest walk and the
  // one with lines in chains, in every way.
  const std::string_view pairs[] = {"AP01", "AR01", "IH01", "PH01", "PM01"};
  for (std::size_t p = 0; p < std::size(pairs); ++p) {
    for (std::size_t v = 0; v < std::size(variants); ++v) {
      if (pairs[p] != "IH01" && v != p % std::size(variants)) continue;
      ExportInput in = with_parts;
      in.options = variants[v].options;
      for (std::size_t i = 0; i < in.files.size(); ++i) {
        const std::string name = kShareFiles[i];
        if (name.rfind("DATA/", 0) == 0 && name.compare(5, 4, pairs[p]) != 0) in.files[i].clear();
      }
      seeds.push_back({"demo-3-parts-only-" + std::string(pairs[p]) + "-" + variants[v].name, in.Encode()});
    }
  }
  return seeds;
}

void WriteSeeds(const fs::path& folder, const std::vector<Seed>& seeds) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) fs::remove(entry.path());
  }
  for (const Seed& seed : seeds) kestrel::forge::WriteBytes(folder / seed.name, seed.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seed_corpus DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path& scratch = kestrel::fuzz::ScratchFolder::Path();
  try {
    WriteSeeds(root / "logical_file_fuzzer", LogicalFileSeeds());
    WriteSeeds(root / "codec_fuzzer", CodecSeeds());
    WriteSeeds(root / "catalog_fuzzer", CatalogSeeds(scratch));
    WriteSeeds(root / "export_fuzzer", ExportSeeds(scratch));
  } catch (const std::exception& e) {
    std::cerr << "make_seed_corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
