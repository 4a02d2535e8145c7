// The demo installation in the making: its writer and data files, the catalog
// rows and expected tables filled so far, and what later tables take from
// earlier ones. Each table family's writer adds to one Context; the
// orchestration in demo_installation.cc writes it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/demo_installation.h"
#include "forge/demo_values.h"
#include "forge/installation_writer.h"

namespace kestrel::forge::demo {

struct Context {
  Context(const std::filesystem::path& dir, std::uint64_t seed_in, bool collect_in)
      : writer(dir, kDemoServer, kDemoDirectory), seed(seed_in), collect(collect_in) {}

  // The table of that name among `tables`; std::logic_error when none.
  DemoTable& Table(const std::string& name);
  // A new data file of the share, kept with the others until they are written.
  DataFileWriter& NewDataFile(const std::string& directory_path);
  // One expected row of `table`, kept when rows are collected; its size is checked.
  void Row(DemoTable& table, std::vector<Value> row);

  InstallationWriter writer;
  std::uint64_t seed;
  bool collect;
  Compressor compress;
  CatalogSpec catalog;
  std::vector<DemoTable> tables;
  std::vector<std::unique_ptr<DataFileWriter>> files;

  // What later tables take from earlier ones.
  std::vector<std::int32_t> vendor_ids;
  std::vector<std::int32_t> customer_numbers;
  struct Part {
    std::int32_t id;
    std::int32_t list_cents;
  };
  std::vector<Part> first_parts;  // the first parts in key order, for the price history
};

// The catalog rows of one table's fields and indexes, and its columns and
// indexes in the expected table.
class Layout {
 public:
  Layout(Context& c, DemoTable& table) : c_(c), table_(table) {}
  void Field(const std::string& name, const std::string& type, std::int64_t length, std::int64_t start,
             std::int64_t specifier = 0);
  // Columns: name, with a leading '-' for a descending one.
  void Index(const std::string& name, std::initializer_list<std::string> columns, bool primary, bool unique = false);

 private:
  Context& c_;
  DemoTable& table_;
};

}  // namespace kestrel::forge::demo
