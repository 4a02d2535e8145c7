// The files that an export's target must never be: the export writes a new
// SQLite file, replacing what is there, and the installation's own files are
// only ever read. Paths are compared where they really lead (links followed,
// also a link whose target does not exist yet), and an existing target is
// also compared by its file identity, so that neither a symbolic nor a hard
// link can turn the target into one of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::platform {

// The installation's files as this run found them. Whatever is unknown stays
// empty and is not compared.
struct InstallationFiles {
  std::optional<std::filesystem::path> catalog;     // the catalog folder's MasterFileInformation.mdb
  std::optional<std::filesystem::path> configuration;  // tyrCatalog.ini
  std::optional<std::filesystem::path> settings;    // this user's settings.ini
  std::optional<std::filesystem::path> link_share;  // the mapped \\SERVER\VALDLNK: it and all below it
  std::string link_share_name;                      // "\\SERVER\VALDLNK", for the message
};

// Nothing when `target` may be written; else a sentence that names the target,
// the file or share it would replace, and why it must not.
std::optional<std::string> WhyTargetIsRefused(const std::filesystem::path& target, const InstallationFiles& files);

}  // namespace kestrel::platform
