#include "platform/profile.h"

#include <cstdio>

#include "platform/text_compare.h"

namespace kestrel::platform {
namespace {

// Line ends may be CRLF, so '\r' counts as trailing blank space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string Cut(std::string_view value, std::size_t buffer_size) {
  if (buffer_size == 0) return {};
  return std::string(value.substr(0, buffer_size - 1));
}

}  // namespace

ProfileFile ProfileFile::Load(const std::filesystem::path& path) {
  // stdio rather than ifstream: libstdc++'s stream buffer throws on a read
  // error (a folder in place of the file, say), and such a file is to read
  // as empty.
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return FromText({});
  std::string text;
  char buffer[8192];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  return FromText(failed ? std::string_view{} : std::string_view(text));
}

ProfileFile ProfileFile::FromText(std::string_view text) {
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  ProfileFile file;
  file.text_ = std::string(text);
  return file;
}

bool ProfileFile::HasSection(std::string_view section) const {
  section = Trim(section);
  std::string_view rest = text_;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.front() != '[') continue;
    std::size_t close = line.rfind(']');
    if (close != std::string_view::npos && EqualNoCase(Trim(line.substr(1, close - 1)), section)) return true;
  }
  return false;
}

// The files are a few dozen lines, so each look-up scans the text rather than
// keeping an index.
std::optional<std::string> ProfileFile::Find(std::string_view section, std::string_view key) const {
  section = Trim(section);
  key = Trim(key);
  bool in_section = false;
  std::string_view rest = text_;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // As in Windows, the name runs to the last ']'; a '[' line without one
      // is an ordinary line.
      std::size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        // Only the first section of a name counts: once past it, stop.
        if (in_section) return std::nullopt;
        in_section = EqualNoCase(Trim(line.substr(1, close - 1)), section);
        continue;
      }
    }
    if (!in_section) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (EqualNoCase(Trim(line.substr(0, equals)), key)) {
      return std::string(StripQuotes(Trim(line.substr(equals + 1))));
    }
  }
  return std::nullopt;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view default_value, std::size_t buffer_size) const {
  if (auto value = Find(section, key)) return Cut(*value, buffer_size);
  // Windows drops trailing blanks of the default before handing it back.
  while (!default_value.empty() && default_value.back() == ' ') default_value.remove_suffix(1);
  return Cut(default_value, buffer_size);
}

}  // namespace kestrel::platform
