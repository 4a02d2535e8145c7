/*
 * Decides whether an export may write to a path, and words the refusal if not. The target is
 * resolved once, then compared with each known installation file and last with the whole link
 * share. The first match ends the search.
 */
#include "platform/export_target.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/resolved_path.h"

namespace kestrel::platform {

namespace fs = std::filesystem;

namespace {

// The same existing file under two names (a hard link counts).
bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  // Inode numbers are unique only within one device, so both must agree. A file that does not
  // exist fails stat and matches nothing.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Where `path` leads; as written (made absolute) when that cannot be worked out.
fs::path WhereItLeads(const fs::path& path) {
  std::error_code error;
  if (auto real = ResolvePath(path, error)) return *real;
  return fs::absolute(path, error).lexically_normal();
}

std::string Named(const fs::path& target, const fs::path& real) {
  std::string text = "The target " + target.string();
  // A relative target, or one reached through a link, also shows its real place.
  if (real != target) text += " (" + real.string() + ")";
  return text;
}

}  // namespace

std::optional<std::string> WhyTargetIsRefused(const fs::path& target, const InstallationFiles& files) {
  const fs::path real = WhereItLeads(target);
  const struct {
    // A reference into the caller's `files`, which outlives this table.
    const std::optional<fs::path>& file;
    const char* what;
  } guarded[] = {
      {files.catalog, "the definition catalog"},
      {files.configuration, "the workstation configuration"},
      {files.settings, "the user settings file"},
  };
  for (const auto& g : guarded) {
    if (!g.file) continue;
    const fs::path real_file = WhereItLeads(*g.file);
    // Equal paths match even before the file exists; identity catches hard links, whose paths
    // differ.
    if (real == real_file || SameFile(real, real_file)) {
      std::string text = Named(target, real) + " is " + g.what;
      if (real_file != target) text += " " + real_file.string();
      return text + ", which the export only reads: choose another file";
    }
  }
  if (files.link_share) {
    const fs::path real_share = WhereItLeads(*files.link_share);
    // Whole components are compared: with share /mnt/S/V, /mnt/S/V/a.db is refused but
    // /mnt/S/V2/a.db is not.
    if (LiesWithin(real, real_share)) {
      std::string share = files.link_share_name.empty() ? real_share.string()
                                                        : files.link_share_name + " (" + real_share.string() + ")";
      return Named(target, real) + " lies on the link share " + share +
             ", whose files the export only reads: choose a file elsewhere";
    }
  }
  return std::nullopt;
}

}  // namespace kestrel::platform
