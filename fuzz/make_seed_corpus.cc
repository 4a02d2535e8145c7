// Writes the seed corpus of the fuzz targets with the project's own writers:
//
//   make_seed_corpus DIR
//
// DIR/logical_file_fuzzer/  one-file installations: classic and IsamPlus
//                           indexes of 1 to 3 levels, with and without
//                           duplicate keys, empty indexes as InitFile writes
//                           them, "L" files with deleted records
// DIR/codec_fuzzer/         record buffers with the arguments of the codec
//
// Each folder's files are replaced. The seeds are checked in; run this again
// after changing an input layout or a writer.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "forge/installation_writer.h"
#include "fuzz/codec_input.h"
#include "fuzz/logical_file_input.h"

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
    for (std::int32_t n : numbers) bodies.push_back(std::string("\x00\x01", 2) + "RECORD " + std::to_string(n));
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
  WriteSeeds(root / "logical_file_fuzzer", LogicalFileSeeds());
  WriteSeeds(root / "codec_fuzzer", CodecSeeds());
  return 0;
}
