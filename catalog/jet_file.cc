#include "catalog/jet_file.h"

// mdbtools.h includes glib's headers inside its extern "C" block; glib's C++
// parts must be seen first, outside it.
#include <glib.h>
#include <mdbtools.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include "catalog/jet_page_layout.h"
#include "platform/text_compare.h"

namespace kestrel::catalog {

namespace {

// MSysObjects, the file's catalog, always has its definition on page 2.
constexpr unsigned long kCatalogTablePage = 2;
constexpr int kObjectTypeTable = 1;
// Flags of MSysObjects that mark a system table.
constexpr std::int64_t kSystemFlags = 0x80000000LL | 0x2;

// A moved row that has moved again is followed this often at most.
constexpr int kMaxMoves = 8;

// The text buffer libmdb converts a value into; a memo gets one of its size.
constexpr std::size_t kTextBufferSize = 64 * 1024;
// libmdb skips a Memo's field as the layout lays it out.
static_assert(jet::kLongValueFieldSize == MDB_MEMO_OVERHEAD);

// The page layout of the file libmdb has open.
const jet::Format& FormatOf(const MdbHandle* mdb) { return IS_JET3(mdb) ? jet::kJet3 : jet::kJet4; }

std::uint32_t Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Get24(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Days since 30 December 1899 with the time as the fraction, as ISO 8601
// text: the date alone when there is no time.
std::string JetDateText(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return {};
  double day = std::floor(value);
  long seconds = std::lround((value - day) * 86400.0);
  if (seconds >= 86400) {
    day += 1;
    seconds -= 86400;
  }
  // Civil date from a day count (days since 1970-01-01).
  long z = static_cast<long>(day) - 25569 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char text[96];
  if (seconds == 0) {
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", y, m, d);
  } else {
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", y, m, d, seconds / 3600,
                  (seconds / 60) % 60, seconds % 60);
  }
  return text;
}

}  // namespace

struct JetFile::Entry {
  std::string name;
  unsigned long table_page = 0;
  std::int64_t flags = 0;
};

// libmdb's handle, closed with the file.
struct JetFile::Handle {
  MdbHandle* mdb = nullptr;
  ~Handle() {
    if (mdb) mdb_close(mdb);
  }
};

namespace {

// One table definition of libmdb, freed when done.
struct TableDefinition {
  explicit TableDefinition(MdbTableDef* t) : table(t) {}
  ~TableDefinition() {
    if (table) mdb_free_tabledef(table);
  }
  TableDefinition(const TableDefinition&) = delete;
  TableDefinition& operator=(const TableDefinition&) = delete;
  MdbTableDef* table;
};

// libmdb reads a table's definition as one stream over its pages, as
// catalog/jet_page_layout.h lays it out. It takes the header's counts and
// each name's length as they are, and past the last page reads on in page 0.
// A name whose read fails there goes unnoticed, and from then on libmdb takes
// the page number it could not read for the page in its buffer: every later
// read succeeds on those same bytes, as often as the counts say, a column or
// an index allocated each time (a column name of 65280 bytes, then 16 million
// indexes, took gigabytes). So before libmdb reads columns and indexes, the
// definition is walked here as libmdb walks it, over the pages its chain
// reaches (each once, within the file): its sections from the index trees'
// row counts to the last index name. A definition that does not hold all of
// them is damaged.
class DefinitionWalk {
 public:
  DefinitionWalk(MdbHandle* mdb, const MdbTableDef& table, const std::string& file)
      : mdb_(mdb), table_(table), file_(file), format_(FormatOf(mdb)), page_size_(format_.page_size),
        next_(table.entry->table_pg) {
    std::error_code ec;
    file_size_ = std::filesystem::file_size(file, ec);
    if (ec) file_size_ = 0;
  }

  void Check() {
    const std::uint64_t name_length_size = format_.name_length_size;
    const std::uint64_t trees = table_.num_real_idxs, columns = table_.num_cols, indexes = table_.num_idxs;
    Take(trees * format_.index_tree_header_size, [&] { return std::to_string(trees) + " index trees"; });
    Take(columns * format_.column_entry_size, [&] { return std::to_string(columns) + " columns"; });
    for (std::uint64_t c = 0; c < columns; ++c) {
      auto what = [&] { return "the name of column " + std::to_string(c + 1) + " of " + std::to_string(columns); };
      Take(name_length_size, what);
      Take(Number(name_length_size), what);
    }
    Take(trees * format_.index_tree_size, [&] { return "the columns of its " + std::to_string(trees) + " index trees"; });
    Take(indexes * format_.index_entry_size, [&] { return std::to_string(indexes) + " indexes"; });
    for (std::uint64_t i = 0; i < indexes; ++i) {
      auto what = [&] { return "the name of index " + std::to_string(i + 1) + " of " + std::to_string(indexes); };
      Take(name_length_size, what);
      Take(Number(name_length_size), what);
    }
  }

 private:
  // The next `size` bytes of the definition, read past; `what` names them
  // when the definition ends before.
  template <typename What>
  void Take(std::uint64_t size, What what) {
    if (size > file_size_ || !Holds(position_ + size)) {
      Holds(std::numeric_limits<std::uint64_t>::max());  // every page, for the message
      throw JetError("The table " + std::string(table_.name) + " in " + file_ + " is damaged: its definition (" +
                     std::to_string(pages_) + (pages_ == 1 ? " page" : " pages") + ") cannot hold " + what());
    }
    position_ += size;
  }

  // The little-endian number of `size` bytes just read past.
  std::uint64_t Number(std::uint64_t size) const {
    std::uint64_t n = 0;
    for (std::uint64_t b = 0; b < size; ++b) {
      n |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[position_ - size + b])) << (8 * b);
    }
    return n;
  }

  // True when the definition runs to `end` at least; reads its pages on as far as needed.
  bool Holds(std::uint64_t end) {
    while (bytes_.size() < end && next_ != 0) {
      const unsigned long page = next_;
      next_ = 0;
      if (static_cast<std::uint64_t>(page) * page_size_ >= file_size_ || !seen_.insert(page).second) break;
      if (mdb_read_alt_pg(mdb_, page) != mdb_->fmt->pg_size) break;
      const unsigned char* p = mdb_->alt_pg_buf;
      const std::size_t from = pages_ == 0 ? format_.SectionsOffset() : jet::kDefinitionPageHeaderSize;
      bytes_.append(reinterpret_cast<const char*>(p) + from, page_size_ - from);
      ++pages_;
      next_ = Get32(p + jet::kNextDefinitionPageOffset);
    }
    return bytes_.size() >= end;
  }

  MdbHandle* mdb_;
  const MdbTableDef& table_;
  const std::string& file_;
  const jet::Format& format_;
  const std::size_t page_size_;
  std::uintmax_t file_size_ = 0;
  unsigned long next_;
  std::set<unsigned long> seen_;
  std::string bytes_;  // the definition from the end of its header, as far as read
  std::size_t pages_ = 0;
  std::uint64_t position_ = 0;
};

// The rows of one table, found page by page on the data pages of
// catalog/jet_page_layout.h, each decoded by libmdb into values.
class RowReader {
 public:
  RowReader(MdbHandle* mdb, MdbTableDef* table, const std::string& file)
      : mdb_(mdb), table_(table), file_(file), format_(FormatOf(mdb)), page_size_(format_.page_size) {
    std::error_code ec;
    file_size_ = static_cast<std::size_t>(std::filesystem::file_size(file_, ec));
    if (ec) file_size_ = 0;
  }

  // Every row, in page order; within a page, in the order of its offsets.
  std::vector<std::vector<Value>> ReadAll() {
    std::vector<std::vector<Value>> rows;
    const unsigned long pages = PageCount();
    // libmdb reads the map's type from its first byte, a type 0 map's first
    // page from the next four and a type 1 map's pages from four bytes each:
    // a map too short for its type is no map.
    const unsigned char* map = table_->usage_map;
    if (!map || table_->map_sz < 1) Fail("it has no page usage map");
    const unsigned char type = map[jet::kUsageMapTypeOffset];
    if ((type == jet::kBitmapUsageMap || type == jet::kPagesUsageMap) &&
        table_->map_sz < static_cast<int>(jet::kUsageMapHeaderSize)) {
      Fail("its page usage map is cut short");
    }
    unsigned long page = 0;
    std::set<unsigned long> seen;
    for (;;) {
      gint32 next = mdb_map_find_next(mdb_, table_->usage_map, static_cast<unsigned int>(table_->map_sz),
                                      static_cast<guint32>(page));
      if (next < 0) Fail("its page usage map has a type this reader does not know");
      if (next == 0) break;
      page = static_cast<unsigned long>(next);
      if (page >= pages) Fail("its page usage map names page " + std::to_string(page) + " past the end of the file");
      if (!seen.insert(page).second) Fail("its page usage map names page " + std::to_string(page) + " twice");
      ReadPage(page, rows);
    }
    return rows;
  }

 private:
  unsigned long PageCount() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    return ec ? 0 : static_cast<unsigned long>(size / page_size_);
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw JetError("The table " + std::string(table_->name) + " in " + file_ + " is damaged: " + what);
  }

  // Loads `page` into libmdb's page buffer; false when it is no data page of this table.
  bool Load(unsigned long page) {
    if (mdb_read_pg(mdb_, page) != mdb_->fmt->pg_size) Fail("page " + std::to_string(page) + " cannot be read");
    const unsigned char* p = mdb_->pg_buf;
    return p[jet::kPageTypeOffset] == jet::kDataPage && Get32(p + jet::kOwnerOffset) == table_->entry->table_pg;
  }

  std::size_t RowCount(unsigned long page) const {
    std::size_t count = Get16(mdb_->pg_buf + format_.row_count_offset);
    if (format_.RowOffsetAt(count) > page_size_) {
      Fail("page " + std::to_string(page) + " says it holds " + std::to_string(count) + " rows");
    }
    return count;
  }

  std::uint16_t OffsetOf(std::size_t row) const {
    return static_cast<std::uint16_t>(Get16(mdb_->pg_buf + format_.RowOffsetAt(row)));
  }

  void ReadPage(unsigned long page, std::vector<std::vector<Value>>& rows) {
    if (!Load(page)) return;  // the map may name pages that are not data pages: long values, for one
    const std::size_t count = RowCount(page);
    std::vector<std::uint16_t> offsets(count);
    for (std::size_t r = 0; r < count; ++r) offsets[r] = OffsetOf(r);
    for (std::size_t r = 0; r < count; ++r) {
      if (offsets[r] & jet::kDeletedRowFlag) continue;
      if (offsets[r] & jet::kMovedRowFlag) {
        ReadMoved(page, offsets[r], rows);
        Load(page);  // back to the page of the walk
        continue;
      }
      rows.push_back(Decode(page, r));
    }
  }

  // A moved row: followed from its old place to its new home, read there
  // whatever flags its new place carries.
  void ReadMoved(unsigned long page, std::uint16_t offset, std::vector<std::vector<Value>>& rows) {
    for (int move = 0; move < kMaxMoves; ++move) {
      std::size_t at = offset & jet::kRowOffsetMask;
      if (at + jet::kPlaceSize > page_size_) Fail("a moved row's pointer on page " + std::to_string(page) + " is cut short");
      const unsigned char* pointer = mdb_->pg_buf + at;
      std::size_t row = pointer[jet::kPlaceRowOffset];
      unsigned long target = Get24(pointer + jet::kPlacePageOffset);
      if (target >= PageCount() || !Load(target)) {
        Fail("a moved row on page " + std::to_string(page) + " points to page " + std::to_string(target) +
             ", which is no data page of the table");
      }
      if (row >= RowCount(target)) {
        Fail("a moved row on page " + std::to_string(page) + " points to row " + std::to_string(row) + " of page " +
             std::to_string(target) + ", which has no such row");
      }
      page = target;
      offset = OffsetOf(row);
      if (!(offset & jet::kMovedRowFlag) || (offset & jet::kDeletedRowFlag)) {
        rows.push_back(Decode(page, row));
        return;
      }
    }
    Fail("a moved row on page " + std::to_string(page) + " moves more than " + std::to_string(kMaxMoves) + " times");
  }

  // Row `row` of the page in the buffer, value by value.
  std::vector<Value> Decode(unsigned long page, std::size_t row) {
    const std::size_t start = OffsetOf(row) & jet::kRowOffsetMask;
    const std::size_t end = row == 0 ? page_size_ : (OffsetOf(row - 1) & jet::kRowOffsetMask);
    const std::size_t first_row_byte = format_.RowOffsetAt(RowCount(page));
    if (start < first_row_byte || end <= start || end > page_size_) {
      Fail("row " + std::to_string(row) + " of page " + std::to_string(page) + " lies outside its page");
    }
    std::vector<MdbField> fields(table_->num_cols);
    if (mdb_crack_row(table_, static_cast<int>(start), end - start, fields.data()) < 0) {
      Fail("row " + std::to_string(row) + " of page " + std::to_string(page) + " cannot be taken apart");
    }
    std::vector<Value> values(table_->num_cols);
    for (unsigned c = 0; c < table_->num_cols; ++c) {
      const MdbField& field = fields[c];
      const MdbColumn* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, c));
      if (column->col_type == MDB_BOOL) {
        // A Yes/No value is its bit in the null mask.
        values[c] = std::int64_t{field.is_null ? 0 : 1};
        continue;
      }
      if (field.is_null) continue;
      if (field.siz < 0 || static_cast<std::size_t>(field.start) < start ||
          static_cast<std::size_t>(field.start) + static_cast<std::size_t>(field.siz) > end) {
        Fail("column " + std::string(column->name) + " of row " + std::to_string(row) + " of page " +
             std::to_string(page) + " lies outside its row");
      }
      values[c] = ValueOf(*column, field);
    }
    return values;
  }

  bool Fits(const MdbField& field, int size) const { return field.siz >= size; }

  Value ValueOf(const MdbColumn& column, const MdbField& field) {
    const unsigned char* p = mdb_->pg_buf + field.start;
    switch (column.col_type) {
      case MDB_BYTE:
        if (Fits(field, 1)) return std::int64_t{p[0]};
        break;
      case MDB_INT:
        if (Fits(field, 2)) return std::int64_t{static_cast<std::int16_t>(Get16(p))};
        break;
      case MDB_LONGINT:
        if (Fits(field, 4)) return std::int64_t{static_cast<std::int32_t>(Get32(p))};
        break;
      case MDB_MONEY:
        if (Fits(field, 8)) {
          std::int64_t units = static_cast<std::int64_t>(Get32(p)) | (static_cast<std::int64_t>(Get32(p + 4)) << 32);
          return static_cast<double>(units) / 10000.0;
        }
        break;
      case MDB_FLOAT:
        if (Fits(field, 4)) {
          std::uint32_t bits = Get32(p);
          float f;
          std::memcpy(&f, &bits, sizeof f);
          return static_cast<double>(f);
        }
        break;
      case MDB_DOUBLE:
      case MDB_DATETIME:
        if (Fits(field, 8)) {
          std::uint64_t bits = static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
          double d;
          std::memcpy(&d, &bits, sizeof d);
          if (column.col_type == MDB_DOUBLE) return d;
          return JetDateText(d);
        }
        break;
      case MDB_TEXT:
        return Text(field, MDB_TEXT, kTextBufferSize);
      case MDB_MEMO: {
        if (!Fits(field, static_cast<int>(jet::kLongValueFieldSize))) return std::string();
        // libmdb cuts a value at its text buffer: make the buffer hold this
        // memo (in UTF-8 up to three bytes for each byte of a compressed text).
        // The length is the header's word; no memo is longer than the file
        // that holds it, whatever the word says.
        std::size_t length = std::min<std::size_t>(Get32(p) & jet::kLongValueLengthMask, file_size_);
        return Text(field, MDB_MEMO, std::max(kTextBufferSize, length * 3 + 16));
      }
      default:
        break;  // binary, OLE, GUID, decimal: nothing the catalog reads
    }
    return Value{};
  }

  std::string Text(const MdbField& field, int type, std::size_t buffer) {
    mdb_set_bind_size(mdb_, buffer);
    char* text = mdb_col_to_string(mdb_, mdb_->pg_buf, field.start, type, field.siz);
    mdb_set_bind_size(mdb_, kTextBufferSize);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }

  MdbHandle* mdb_;
  MdbTableDef* table_;
  const std::string& file_;
  const jet::Format& format_;
  const std::size_t page_size_;
  std::size_t file_size_ = 0;
};

}  // namespace

bool IsJetHeader(std::string_view header) {
  if (header.size() <= jet::kVersionOffset) return false;
  if (header.substr(0, jet::kFileMagic.size()) != jet::kFileMagic) return false;
  std::string_view engine = header.substr(jet::kEngineNameOffset, jet::kJetEngineName.size());
  return engine == jet::kJetEngineName || engine == jet::kAceEngineName;
}

JetFile::JetFile(std::filesystem::path path) : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}

JetFile::~JetFile() = default;

std::unique_ptr<JetFile> JetFile::Open(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::string header(jet::kVersionOffset + 1, '\0');
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw JetError(shown + " cannot be read");
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    header.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (!IsJetHeader(header)) throw JetError(shown + " is no Jet (Access) database");

  std::unique_ptr<JetFile> file(new JetFile(path));
  file->handle_->mdb = mdb_open(shown.c_str(), MDB_NOFLAGS);
  if (!file->handle_->mdb) throw JetError(shown + " cannot be opened as a Jet (Access) database");
  MdbHandle* mdb = file->handle_->mdb;
  file->jet_version_ = mdb->f->jet_version == MDB_VER_JET3 ? 3 : 4;
  mdb_set_bind_size(mdb, kTextBufferSize);
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size < static_cast<std::uintmax_t>(FormatOf(mdb).page_size) * (kCatalogTablePage + 1)) {
    throw JetError(shown + " is cut short: it ends before its catalog");
  }
  file->ReadCatalog();
  return file;
}

void JetFile::ReadCatalog() {
  MdbHandle* mdb = handle_->mdb;
  // The catalog's own rows, walked like any table's (libmdb's walk of them
  // would list deleted tables).
  MdbCatalogEntry catalog{};
  catalog.mdb = mdb;
  catalog.object_type = MDB_TABLE;
  catalog.table_pg = kCatalogTablePage;
  std::snprintf(catalog.object_name, sizeof catalog.object_name, "%s", "MSysObjects");
  TableDefinition definition(mdb_read_table(&catalog));
  if (!definition.table) throw JetError(path_.string() + " is damaged: its catalog MSysObjects cannot be read");
  DefinitionWalk(mdb, *definition.table, path_.string()).Check();
  if (!mdb_read_columns(definition.table)) {
    throw JetError(path_.string() + " is damaged: its catalog MSysObjects cannot be read");
  }
  int id = -1, name = -1, type = -1, flags = -1;
  for (unsigned c = 0; c < definition.table->num_cols; ++c) {
    const auto* column = static_cast<MdbColumn*>(g_ptr_array_index(definition.table->columns, c));
    std::string_view n = column->name;
    if (platform::EqualNoCase(n, "Id")) id = static_cast<int>(c);
    else if (platform::EqualNoCase(n, "Name")) name = static_cast<int>(c);
    else if (platform::EqualNoCase(n, "Type")) type = static_cast<int>(c);
    else if (platform::EqualNoCase(n, "Flags")) flags = static_cast<int>(c);
  }
  if (id < 0 || name < 0 || type < 0) {
    throw JetError(path_.string() + " is damaged: its catalog MSysObjects lacks the column Id, Name or Type");
  }
  const std::string shown = path_.string();
  for (const auto& row : RowReader(mdb, definition.table, shown).ReadAll()) {
    auto object_type = AsInteger(row[static_cast<std::size_t>(type)]);
    auto object_id = AsInteger(row[static_cast<std::size_t>(id)]);
    if (!object_type || (*object_type & 0x7F) != kObjectTypeTable || !object_id) continue;
    Entry entry;
    entry.name = AsText(row[static_cast<std::size_t>(name)]);
    entry.table_page = static_cast<unsigned long>(*object_id & 0x00FFFFFF);
    if (flags >= 0) entry.flags = AsInteger(row[static_cast<std::size_t>(flags)]).value_or(0);
    entries_.push_back(std::move(entry));
  }
}

std::vector<std::string> JetFile::TableNames() const {
  std::vector<std::string> names;
  for (const Entry& e : entries_) {
    if ((e.flags & kSystemFlags) == 0) names.push_back(e.name);
  }
  return names;
}

std::optional<JetTable> JetFile::ReadTable(std::string_view name) {
  const Entry* found = nullptr;
  for (const Entry& e : entries_) {
    if ((e.flags & kSystemFlags) == 0 && platform::EqualNoCase(e.name, name)) {
      found = &e;
      break;
    }
  }
  if (!found) return std::nullopt;

  MdbHandle* mdb = handle_->mdb;
  MdbCatalogEntry entry{};
  entry.mdb = mdb;
  entry.object_type = MDB_TABLE;
  entry.table_pg = found->table_page;
  entry.flags = static_cast<int>(found->flags);
  std::snprintf(entry.object_name, sizeof entry.object_name, "%s", found->name.c_str());
  const std::string shown = path_.string();
  TableDefinition definition(mdb_read_table(&entry));
  auto damaged = [&] {
    return JetError("The table " + found->name + " in " + shown + " is damaged: its definition cannot be read");
  };
  if (!definition.table) throw damaged();
  DefinitionWalk(mdb, *definition.table, shown).Check();
  if (!mdb_read_columns(definition.table)) throw damaged();
  MdbTableDef* table = definition.table;  // it points back to `entry`, which outlives it

  JetTable out;
  out.name = found->name;
  for (unsigned c = 0; c < table->num_cols; ++c) {
    const auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
    out.columns.push_back({column->name, column->col_type});
  }
  // libmdb 1.0.0's mdb_read_indices returns NULL even when it has read the
  // indexes: what it read is in table->indices (NULL only when it failed).
  mdb_read_indices(table);
  if (table->indices) {
    for (unsigned i = 0; i < table->indices->len; ++i) {
      const auto* index = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, i));
      if (index->index_type == 2) continue;  // a foreign key's, not an index of the table's own
      JetIndex j;
      j.name = index->name;
      j.primary = index->index_type == 1;
      j.unique = j.primary || (index->flags & MDB_IDX_UNIQUE) != 0;
      for (unsigned k = 0; k < index->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
        int place = index->key_col_num[k] - 1;
        if (place < 0 || place >= static_cast<int>(table->num_cols)) continue;
        j.columns.push_back({place, index->key_col_order[k] == MDB_DESC});
      }
      out.indexes.push_back(std::move(j));
    }
  }
  out.rows = RowReader(mdb, table, shown).ReadAll();
  return out;
}

}  // namespace kestrel::catalog
