/*
 * Builds the folder tree of an installation and fills it with files. The constructor creates the
 * share and home folders; each write method then composes its content in memory and hands it to
 * WriteBytes, which replaces the whole file. File paths derive from the root and server given at
 * construction.
 */
#include "forge/installation_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <stdexcept>

#include "engine/codec.h"
#include "engine/links.h"

namespace kestrel::forge {

// Written in place and then cut to its size, as the business system updates
// its files: a reader that has the file open meanwhile (a test's export) never
// sees it emptied, and bytes that stay the same never change under it.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // No O_TRUNC here: the old content stays until it is overwritten, and ftruncate below removes
  // any longer tail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // A short write continues from `done`, and an interrupted call is retried; a result of 0
    // counts as failure, so the loop cannot spin.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

InstallationWriter::InstallationWriter(std::filesystem::path root, std::string server, std::string directory)
    : root_(std::move(root)), server_(std::move(server)), directory_(std::move(directory)) {
  std::filesystem::create_directories(share_root());
  std::filesystem::create_directories(home());
}

void InstallationWriter::WriteConfiguration(std::string_view extra) const {
  std::string text = "[eZ-Depot]\r\nServer=" + server_ + "\r\nDataShare=VALDLNK\r\nCatalogShare=CATCON\r\nDirectory=" +
                     directory_ + "\r\nTerminalID=0\r\nCustomerNumber=1\r\n";
  // The text so far is one section, so `extra` falls into it; its lines bring their own line ends.
  text += extra;
  WriteBytes(config_path(), text);
}

void InstallationWriter::WriteTerminalMap(std::string_view text) const { WriteBytes(share_root() / "ttymap", text); }

std::string InstallationWriter::LinkRecord(std::string_view link_file, std::string_view resolution_file) {
  // Starts as all spaces at full size, since Encode fills the record in place.
  std::string record(engine::cLink::kSize, ' ');
  engine::cLink{std::string(link_file), std::string(resolution_file)}.Encode(
      engine::BytesAt<engine::cLink::kSize>(record, 0, "installation writer"));
  return record;
}

void InstallationWriter::WriteLinkFile(const std::vector<LinkEntry>& entries) const {
  std::string bytes;
  for (const LinkEntry& entry : entries) bytes += LinkRecord(entry.link_file, entry.resolution_file);
  WriteBytes(share_root() / "LINKSFILE", bytes);
}

std::filesystem::path InstallationWriter::SharePath(std::string_view share_path) const {
  std::filesystem::path path = share_root();
  std::string component;
  for (char c : share_path) {
    if (c == ':' || c == '\\') {
      // Empty components are dropped, so a leading or doubled separator adds nothing:
      // ":DATA:AP01DR" gives DATA/AP01DR below the share.
      if (!component.empty()) path /= component;
      component.clear();
    } else {
      component += c;
    }
  }
  if (!component.empty()) path /= component;
  return path;
}

void InstallationWriter::WriteShareFile(std::string_view share_path, std::string_view bytes) const {
  WriteBytes(SharePath(share_path), bytes);
}

}  // namespace kestrel::forge
