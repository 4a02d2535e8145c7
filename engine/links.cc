#include "engine/links.h"

#include "engine/codec.h"

namespace kestrel::engine {

std::string UpperKey(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool cLinks::Add(const std::string& link_file, const std::string& resolution_file) {
  auto [it, inserted] = index_.emplace(UpperKey(link_file), links_.size());
  if (!inserted) return false;
  links_.push_back({link_file, resolution_file});
  return true;
}

const cLink* cLinks::Find(std::string_view key) const {
  auto it = index_.find(UpperKey(key));
  return it == index_.end() ? nullptr : &links_[it->second];
}

const cLink* cLinks::At(std::int32_t index) const {
  if (index < 1 || index > Count()) return nullptr;
  return &links_[static_cast<std::size_t>(index - 1)];
}

namespace {

std::string_view Field(std::string_view record, std::size_t offset) {
  if (record.size() <= offset) return {};
  return record.substr(offset, kLinkFieldSize);
}

}  // namespace

cLinks cLinks::FromBytes(std::string_view bytes) {
  cLinks table;
  for (std::size_t start = 0; start < bytes.size(); start += kLinkRecordSize) {
    std::string_view record = bytes.substr(start, kLinkRecordSize);
    std::string link_file(TrunView(Field(record, kLinkFileOffset), 1));
    if (link_file.empty()) continue;
    // A second record of a name (in any letter case) is ignored: the first wins.
    table.Add(link_file, std::string(TrunView(Field(record, kResolutionFileOffset), 1)));
  }
  return table;
}

}  // namespace kestrel::engine
