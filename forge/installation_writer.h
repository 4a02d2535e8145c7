// Writes a Kestrel installation for tests, the demo and the benchmarks:
//
//   <root>/tyrCatalog.ini                  the workstation configuration
//   <root>/home/                           the definition catalog's folder
//   <root>/unc/<SERVER>/VALDLNK/           the system link share
//       ttymap, LINKSFILE, directory and data files
//
// Files are written byte for byte as the business system keeps them, from a
// description in code; the record engine reads them back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::forge {

struct LinkEntry {
  std::string link_file;        // qualified name, ":" + directory + ":" + name
  std::string resolution_file;  // directory file below the share, ':' for '\'
};

class InstallationWriter {
 public:
  InstallationWriter(std::filesystem::path root, std::string server, std::string directory);

  const std::filesystem::path& root() const { return root_; }
  const std::string& server() const { return server_; }
  const std::string& directory() const { return directory_; }
  std::filesystem::path config_path() const { return root_ / "tyrCatalog.ini"; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path unc_root() const { return root_ / "unc"; }
  // <root>/unc/<SERVER>/VALDLNK
  std::filesystem::path share_root() const { return unc_root() / server_ / "VALDLNK"; }

  // tyrCatalog.ini with Server and Directory (and the other keys the
  // workstation writes); `extra` lines are appended to the section.
  void WriteConfiguration(std::string_view extra = {}) const;
  // The terminal map, text as given.
  void WriteTerminalMap(std::string_view text) const;
  // LINKSFILE from entries, one 160-byte record each.
  void WriteLinkFile(const std::vector<LinkEntry>& entries) const;
  // A file of the share at a path below it, components separated by ':' or '\'.
  void WriteShareFile(std::string_view share_path, std::string_view bytes) const;
  // The local path of a file of the share named as above.
  std::filesystem::path SharePath(std::string_view share_path) const;

  // One 160-byte link record (engine/links.h): byte 1 and byte 81 spaces, the names padded with spaces.
  static std::string LinkRecord(std::string_view link_file, std::string_view resolution_file);

 private:
  std::filesystem::path root_;
  std::string server_;
  std::string directory_;
};

// Writes `bytes` to `path`, creating its folders.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrel::forge
