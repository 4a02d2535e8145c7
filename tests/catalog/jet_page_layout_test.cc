// The page layout that the reader walks and forge writes is the one libmdb
// reads: for each version, a database page made from it opens in libmdb, and
// libmdb's own offsets and sizes for that version are the layout's. Nothing
// else reads a Jet 3 file, so this is what holds the Jet 3 numbers.
#include <gtest/gtest.h>
#include <mdbtools.h>

#include <fstream>
#include <string>

#include "catalog/jet_file.h"
#include "catalog/jet_page_layout.h"
#include "support/temp_dir.h"

namespace kestrel::testing {
namespace {

namespace jet = catalog::jet;

// Three empty pages, the first a database page of `version`.
std::string DatabasePageOf(const jet::Format& format, std::uint32_t version) {
  std::string bytes(3 * format.page_size, '\0');
  bytes.replace(0, jet::kFileMagic.size(), jet::kFileMagic);
  bytes.replace(jet::kEngineNameOffset, jet::kJetEngineName.size(), jet::kJetEngineName);
  for (std::size_t b = 0; b < jet::kVersionSize; ++b) bytes[jet::kVersionOffset + b] = static_cast<char>(version >> (8 * b));
  return bytes;
}

TEST(JetPageLayout, IsLibmdbsForJet3AndJet4) {
  struct Case {
    const char* name;
    const jet::Format& format;
    std::uint32_t version;
    guint32 libmdb_version;
  };
  const Case cases[] = {{"Jet 3", jet::kJet3, jet::kJet3Version, MDB_VER_JET3},
                        {"Jet 4", jet::kJet4, jet::kJet4Version, MDB_VER_JET4}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = DatabasePageOf(c.format, c.version);
    EXPECT_TRUE(catalog::IsJetHeader(bytes));
    const std::filesystem::path file = dir.path() / "page0.mdb";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    MdbHandle* mdb = mdb_open(file.c_str(), MDB_NOFLAGS);
    ASSERT_NE(mdb, nullptr);
    EXPECT_EQ(mdb->f->jet_version, c.libmdb_version);
    const MdbFormatConstants& libmdb = *mdb->fmt;
    const jet::Format& f = c.format;
    EXPECT_EQ(static_cast<std::size_t>(libmdb.pg_size), f.page_size);
    EXPECT_EQ(libmdb.row_count_offset, f.row_count_offset);
    EXPECT_EQ(libmdb.tab_num_rows_offset, f.table_rows_offset);
    EXPECT_EQ(libmdb.tab_num_cols_offset, f.ColumnsOffset());
    EXPECT_EQ(libmdb.tab_num_idxs_offset, f.IndexesOffset());
    EXPECT_EQ(libmdb.tab_num_ridxs_offset, f.IndexTreesOffset());
    EXPECT_EQ(libmdb.tab_usage_map_offset, f.UsedPagesOffset());
    EXPECT_EQ(libmdb.tab_free_map_offset, f.FreePagesOffset());
    EXPECT_EQ(libmdb.tab_cols_start_offset, f.SectionsOffset());
    EXPECT_EQ(libmdb.tab_ridx_entry_size, f.index_tree_header_size);
    EXPECT_EQ(libmdb.tab_col_entry_size, f.column_entry_size);
    mdb_close(mdb);
  }
}

}  // namespace
}  // namespace kestrel::testing
