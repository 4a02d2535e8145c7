/*
 * Converts between the raw bytes of the link file and a keyed table. FromBytes cuts the bytes into
 * records, Decode takes two trimmed fields from each, and Add enters them under the first. Encode
 * goes the other way for a single record.
 */
#include "engine/links.h"

#include <algorithm>
#include <cstring>

#include "engine/codec.h"

namespace kestrel::engine {

namespace {

std::string_view Field(std::string_view record, std::size_t offset) {
  // Without this test, substr would throw when a short last record ends before the field. A record
  // of 100 bytes gives 19 bytes of ResolutionFile, from 81 to 99.
  if (record.size() <= offset) return {};
  return record.substr(offset, kLinkFieldSize);
}

void PutField(std::span<char, kLinkRecordSize> record, std::size_t offset, std::string_view text) {
  const std::size_t n = std::min(text.size(), kLinkFieldSize);
  if (n > 0) std::memcpy(record.data() + offset, text.data(), n);
}

}  // namespace

cLink cLink::Decode(std::string_view record) {
  record = record.substr(0, kSize);
  return {std::string(TrunView(Field(record, kLinkFileOffset), 1)),
          std::string(TrunView(Field(record, kResolutionFileOffset), 1))};
}

void cLink::Encode(std::span<char, kSize> record) const {
  // PutField copies text without padding it, so the spaces have to be there first.
  std::fill(record.begin(), record.end(), ' ');
  PutField(record, kLinkFileOffset, LinkFile);
  PutField(record, kResolutionFileOffset, ResolutionFile);
}

bool cLinks::Add(const std::string& link_file, const std::string& resolution_file) {
  return links_.Add(link_file, cLink{link_file, resolution_file}).second;
}

cLinks cLinks::FromBytes(std::string_view bytes) {
  cLinks table;
  for (std::size_t start = 0; start < bytes.size(); start += kLinkRecordSize) {
    cLink link = cLink::Decode(bytes.substr(start, kLinkRecordSize));
    if (link.LinkFile.empty()) continue;
    // A second record of a name (in any letter case) is ignored: the first wins.
    table.Add(link.LinkFile, link.ResolutionFile);
  }
  return table;
}

}  // namespace kestrel::engine
