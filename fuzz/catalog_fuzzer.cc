// Reads a fuzzed definition catalog (layout in catalog_input.h) with
// catalog::LoadCatalog, over both formats: Access (Jet) files, read with
// libmdb and the project's own walk of the data pages, and SQLite files.
//
// A CatalogError is the expected answer to a file that is no usable catalog.
// Anything else is a finding: another exception, a crash (in libmdb too,
// which is not instrumented but still crashes), a sanitizer report, a read
// past libFuzzer's -timeout, or an abort that prints "FINDING:". The target
// aborts that way when the reader breaks what it promises:
//   - the file is only read: after the load it holds the same bytes, and no
//     other file (a journal, a write-ahead log) appeared beside it;
//   - once the catalog in memory is gone, the file is closed;
//   - a catalog it accepts is one the system can read: every catalog table
//     opens, each table the system reads has its PrimaryKey index, its rows
//     come in that order with every column the system reads by name or by
//     place, and the start's clearing of the key-range overrides works.
#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "catalog/catalog_loader.h"
#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "fuzz/catalog_input.h"
#include "fuzz/open_files.h"
#include "fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kestrel::catalog::CatalogError;
using kestrel::catalog::Database;
using kestrel::catalog::DatabaseError;

// KESTREL_FUZZ_TRACE=1 in the environment prints what the reader answered,
// for looking at one input: catalog_fuzzer INPUT.
bool Tracing() {
  static const bool tracing = std::getenv("KESTREL_FUZZ_TRACE") != nullptr;
  return tracing;
}

// The exception's type as the source spells it.
std::string TypeName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return out;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

// The folder holds the catalog alone, as it was written.
void CheckOnlyRead(const fs::path& folder, const fs::path& file, std::string_view bytes) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != file) {
      Finding("reading the catalog left " + entry.path().filename().string() + " beside it");
    }
  }
  if (kestrel::fuzz::ReadScratchFile(file) != bytes) Finding("reading the catalog changed the file");
}

// What the start and the export read of an accepted catalog, as they read it.
void CheckServesTheSystem(Database& catalog) {
  for (const kestrel::catalog::CatalogTableShape& shape : kestrel::catalog::kCatalogTables) {
    const std::string name(shape.name);
    std::string step = "opening it";
    try {
      auto rows = catalog.OpenTable(name);
      if (!shape.read) continue;
      step = "choosing its index PrimaryKey";
      rows->SetIndex(kestrel::catalog::kPrimaryKey);
      step = "reading its rows";
      for (rows->MoveFirst(); !rows->EOF_(); rows->MoveNext()) {
        for (std::string_view column : shape.by_name) {
          if (!column.empty()) rows->Field(column);
        }
        for (int place = 0; place < shape.places; ++place) rows->Field(place);
      }
      if (name == kestrel::catalog::kLogicalIndexDefinition) {
        step = "clearing its key-range overrides";
        kestrel::catalog::ClearOverrides(*rows);
        step = "seeking its first key file";
        rows->MoveFirst();
        if (!rows->EOF_()) rows->Seek("=", rows->Field(0));
      }
    } catch (const DatabaseError& e) {
      Finding("LoadCatalog accepted a catalog whose table " + name + " the system cannot read (" + step +
              "): " + e.description());
    }
  }
}

void Run(std::string_view bytes) {
  const fs::path& folder = kestrel::fuzz::ScratchFolder::Path();
  const fs::path file = folder / kestrel::catalog::kCatalogFileName;
  // What an earlier input may have left is gone before this one.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  kestrel::fuzz::WriteScratchFile(file, bytes);

  std::unique_ptr<Database> catalog;
  try {
    catalog = kestrel::catalog::LoadCatalog(file);
  } catch (const CatalogError& e) {
    if (Tracing()) std::fprintf(stderr, "  CatalogError: %s\n", e.what());
    CheckOnlyRead(folder, file, bytes);
    return;
  } catch (const std::exception& e) {
    Finding(std::string("LoadCatalog threw ") + TypeName(e) + " instead of a CatalogError: " + e.what());
  }
  if (Tracing()) {
    const char* format = kestrel::fuzz::FormatOf(bytes) == kestrel::fuzz::CatalogInputFormat::kJet ? "Jet" : "SQLite";
    std::fprintf(stderr, "  loaded (%s)\n", format);
  }
  CheckOnlyRead(folder, file, bytes);
  CheckServesTheSystem(*catalog);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::fuzz::ScratchFolder::Path();  // made once
  const std::size_t open_before = kestrel::fuzz::OpenFileCount();
  Run(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t open_after = kestrel::fuzz::OpenFileCount();
  if (open_after > open_before) {
    Finding("reading the catalog left " + std::to_string(open_after - open_before) + " files open");
  }
  return 0;
}
