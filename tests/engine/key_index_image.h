// Key index files for the key walk tests, node by node as the tests lay them
// out (the header and node fields written by the engine's encoders of
// key_index.h), and a small fixture that opens them as logical files of a
// started engine.
//
// Bytes that a reader must not use hold junk: the header past its fields (and
// the high bytes of a classic header), the IsamPlus second link, the duplicate
// tags and the unused tail of every node. A reader that strays into them fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/business_basic.h"
#include "engine/key_index.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine::index_testing {

struct Format {
  const char* name;
  bool isam_plus;
  std::int32_t node_size;
  std::int32_t node_header;
  std::int32_t null_link;
};
inline constexpr Format kClassic{"Classic", false, 512, 2 + 2, 0xFFFF};
inline constexpr Format kIsamPlus{"IsamPlus", true, 2048, 2 + 2 + 2 + 1 + 1, 0xFFFFFF};
inline void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

struct Entry {
  std::string key;
  std::int32_t record;  // data record in a leaf, child node in an internal node
};

class IndexImage {
 public:
  IndexImage(Format format, std::int32_t key_length, bool duplicates = false)
      : format_(format), key_length_(key_length), duplicates_(duplicates) {
    tag_ = format.isam_plus && duplicates ? 2 : 0;
    header_.assign(static_cast<std::size_t>(format.node_size), '\xEE');
    fields_.EntryLength = entry_length();
    fields_.EntriesPerNode = (format.node_size - format.node_header) / entry_length();
    fields_.DuplicateKeys = duplicates ? key_index::kDuplicateKeysAllowed : 0;
    fields_.isam_plus = format.isam_plus;
    SetRoot(1);
  }

  const Format& format() const { return format_; }
  std::int32_t key_length() const { return key_length_; }
  std::int32_t entry_length() const { return key_length_ + tag_ + 4; }
  std::int32_t capacity() const { return (format_.node_size - format_.node_header) / entry_length(); }
  std::string EndKey() const { return std::string(static_cast<std::size_t>(key_length_), '\xFF'); }
  Entry EndMarker() const { return {EndKey(), -1}; }

  void SetRoot(std::int32_t root) {
    fields_.RootNode = root;
    PutHeader();
  }
  // A header field set to a value of a damaged index.
  void SetEntryLength(std::int32_t value) {
    fields_.EntryLength = value;
    PutHeader();
  }
  std::string& header() { return header_; }

  // A node: Link 0 makes it internal; a leaf's `link` is the next leaf or the null link.
  void Node(std::int32_t n, std::int32_t link, const std::vector<Entry>& entries) {
    std::string node(static_cast<std::size_t>(format_.node_size), '\xEE');
    // The IsamPlus second link is read, never used: junk.
    key_index::NodeHeader{.EntryCount = static_cast<std::int32_t>(entries.size()), .Link = link, .SecondLink = 0x561234}
        .Encode(node, node_format());
    std::size_t at = static_cast<std::size_t>(format_.node_header);
    for (const Entry& entry : entries) {
      const std::size_t length = static_cast<std::size_t>(entry_length());
      if (at + length > node.size()) throw std::length_error("entries overflow the node");
      const bool end = entry.record == -1;
      key_index::IndexEntry{.key = entry.key, .stored = entry.record, .tag = end ? 0xFFFF : 0x7777}
          .Encode(std::span<char>(node).subspan(at, length), key_length_);
      at += length;
    }
    nodes_[n] = node;
    if (n > last_record) last_record = n;
  }
  void Leaf(std::int32_t n, std::int32_t next, const std::vector<Entry>& entries) {
    Node(n, next == 0 ? format_.null_link : next, entries);
  }
  void Internal(std::int32_t n, const std::vector<Entry>& entries) { Node(n, 0, entries); }
  std::string& node(std::int32_t n) { return nodes_.at(n); }
  // EntryCount of node n set to a value of a damaged index.
  void SetEntryCount(std::int32_t n, std::int32_t count) {
    std::string& bytes = nodes_.at(n);
    key_index::NodeHeader header = key_index::NodeHeader::Decode(bytes, node_format());
    header.EntryCount = count;
    header.Encode(bytes, node_format());
  }

  // Writes the area at block `position` of the file, blocks before it junk;
  // nodes are written at their offsets, so far nodes leave a sparse hole.
  void Write(const std::filesystem::path& path, std::int32_t position) const {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::int64_t area = static_cast<std::int64_t>(position) * 512;
    out.write(std::string(static_cast<std::size_t>(area), '\xDD').data(), area);
    out.seekp(area);
    out.write(header_.data(), static_cast<std::streamsize>(header_.size()));
    for (const auto& [n, bytes] : nodes_) {
      out.seekp(area + static_cast<std::int64_t>(n) * format_.node_size);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

  std::int32_t last_record = 0;  // the highest node laid out unless a test says otherwise

 private:
  key_index::NodeFormat node_format() const {
    return format_.isam_plus ? key_index::NodeFormat::kIsamPlus : key_index::NodeFormat::kClassic;
  }
  // The header's fields; in a classic header the IsamPlus high bytes are junk a reader must ignore.
  void PutHeader() {
    fields_.Encode(std::span<char, key_index::kHeaderSize>(header_.data(), key_index::kHeaderSize));
    if (!format_.isam_plus) header_.replace(key_index::kNodeLimitHighAt, 3, std::string(3, '\x01'));
  }

  Format format_;
  std::int32_t key_length_;
  bool duplicates_;
  std::int32_t tag_ = 0;
  key_index::IndexHeader fields_;
  std::string header_;
  std::map<std::int32_t, std::string> nodes_;
};

// `count` ascending keys of `key_length` bytes ("K0001", ...) with records
// 101, 102, ..., then the end marker.
inline std::vector<Entry> Keys(const IndexImage& image, int count) {
  std::vector<Entry> keys;
  for (int i = 1; i <= count; ++i) {
    std::string key = std::to_string(i);
    key = "K" + std::string(static_cast<std::size_t>(image.key_length() - 1) - key.size(), '0') + key;
    keys.push_back({key, 100 + i});
  }
  keys.push_back(image.EndMarker());
  return keys;
}

// A B-tree of `entries` (ascending, the end marker last): leaves of `per_leaf`
// entries chained left to right, internal levels of `per_node` children whose
// keys are their children's last keys. Nodes are numbered from 1, leaves
// first, then each level up; the root comes last.
struct Tree {
  std::vector<std::int32_t> leaves;
  std::int32_t root = 0;
  int depth = 0;
};
inline Tree LayOutTree(IndexImage& image, const std::vector<Entry>& entries, std::size_t per_leaf,
                       std::size_t per_node) {
  Tree tree;
  std::int32_t next_node = 1;
  std::vector<Entry> level;  // (last key, node) of each node of the level just laid out
  for (std::size_t at = 0; at < entries.size(); at += per_leaf) {
    tree.leaves.push_back(next_node++);
    level.push_back({entries[std::min(at + per_leaf, entries.size()) - 1].key, tree.leaves.back()});
  }
  for (std::size_t l = 0; l < tree.leaves.size(); ++l) {
    const std::size_t at = l * per_leaf;
    std::vector<Entry> slice(entries.begin() + static_cast<std::ptrdiff_t>(at),
                             entries.begin() + static_cast<std::ptrdiff_t>(std::min(at + per_leaf, entries.size())));
    image.Leaf(tree.leaves[l], l + 1 < tree.leaves.size() ? tree.leaves[l + 1] : 0, slice);
  }
  tree.depth = 1;
  while (level.size() > 1) {
    std::vector<Entry> up;
    for (std::size_t at = 0; at < level.size(); at += per_node) {
      std::vector<Entry> slice(level.begin() + static_cast<std::ptrdiff_t>(at),
                               level.begin() + static_cast<std::ptrdiff_t>(std::min(at + per_node, level.size())));
      image.Internal(next_node, slice);
      up.push_back({slice.back().key, next_node++});
    }
    level = up;
    ++tree.depth;
  }
  tree.root = level.front().record;
  image.SetRoot(tree.root);
  return tree;
}

// The two-level index most tests share: root 1 over leaves 2 and 3,
//   leaf 2: AAA 1, CCC 3            link 3
//   leaf 3: DDD 4, EEE 5, end       null link
inline IndexImage SmallTree(Format format) {
  IndexImage image(format, 3);
  image.Internal(1, {{"CCC", 2}, {image.EndKey(), 3}});
  image.Leaf(2, 3, {{"AAA", 1}, {"CCC", 3}});
  image.Leaf(3, 0, {{"DDD", 4}, {"EEE", 5}, image.EndMarker()});
  return image;
}

// An engine, and index images opened on it as logical files "IX01", "IX02"...
class IndexFixture {
 public:
  IndexFixture() : engine(f.Start()) {}

  LogicalFileRef Open(const IndexImage& image, std::int32_t position = 3) {
    const std::string name = "IX" + std::string(opened_ < 9 ? "0" : "") + std::to_string(opened_ + 1);
    ++opened_;
    f.writer.WriteShareFile("DATA:" + name + "DB", "");
    image.Write(f.writer.SharePath("DATA:" + name + "DB"), position);
    auto file = std::make_shared<cLogicalFile>();
    file->FileName = name;
    file->FileType = "I";
    file->Position = position;
    file->RecordLength = image.format().node_size;
    file->LastRecord = image.last_record;
    file->IsamPlus = image.format().isam_plus;
    std::string path = "\\\\SRV01\\VALDLNK\\DATA\\" + name + "DB";
    file->OpenFile = engine->OpenFile(path);
    file->physical = &engine->physical();
    return file;
  }

  testing::EngineFixture f;
  std::unique_ptr<cBusinessBasic> engine;

 private:
  int opened_ = 0;
};

// Walk buffer fields (0-based offsets).
inline int BuffByte(const std::string& buff, std::size_t at) { return static_cast<unsigned char>(buff.at(at)); }
inline int EntryNumber(const std::string& buff) { return BuffByte(buff, 16); }
inline int Depth(const std::string& buff) { return BuffByte(buff, 17); }
inline int PathNode(const std::string& buff, int level) {
  return static_cast<int>(GetBigEndian(buff, 16 + 2 * static_cast<std::size_t>(level), 2));
}

inline void ExpectEngineError(const std::function<void()>& call, std::int32_t number, const std::string& source,
                              const std::string& description) {
  EXPECT_EQ(testing::ErrorOf(call), (testing::ErrorParts{number, source, description}));
}

}  // namespace kestrel::engine::index_testing
