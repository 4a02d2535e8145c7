#include "platform/resolved_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>

namespace kestrel::platform {

namespace fs = std::filesystem;

namespace {

// Linux's own limit on the links followed for one path.
constexpr int kMaxLinks = 40;

void PushFront(std::deque<fs::path>& pending, const fs::path& path) {
  const fs::path relative = path.relative_path();
  pending.insert(pending.begin(), relative.begin(), relative.end());
}

}  // namespace

std::optional<fs::path> ResolvePath(const fs::path& path, std::error_code& error) {
  error.clear();
  fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;

  std::deque<fs::path> pending;
  PushFront(pending, absolute);
  fs::path done = absolute.root_path();
  bool exists = true;  // once a component is missing, nothing below it can exist
  int links = 0;
  while (!pending.empty()) {
    fs::path part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // `done` holds no links, so its parent is where ".." leads.
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    struct stat st;
    if (!exists || ::lstat(next.c_str(), &st) != 0) {
      if (exists && errno != ENOENT && errno != ENOTDIR) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
      }
      exists = false;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return std::nullopt;
    }
    fs::path target = fs::read_symlink(next, error);
    if (error) return std::nullopt;
    if (target.is_absolute()) done = target.root_path();
    PushFront(pending, target);
  }
  return done;
}

bool LiesWithin(const fs::path& inner, const fs::path& root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    // A trailing separator gives an empty last component: it adds nothing.
    if (r->empty() && std::next(r) == root.end()) break;
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

}  // namespace kestrel::platform
