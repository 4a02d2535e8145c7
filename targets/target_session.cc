#include "targets/target_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/regular_file.h"
#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_target.h"
#include "targets/sqlite/sqlite_target.h"

namespace kestrel::targets {

namespace fs = std::filesystem;
using exporter::TargetChoice;
using exporter::TargetError;

namespace {

std::string SchemaOf(const TargetChoice& choice) { return choice.schema.empty() ? kDefaultSchema : choice.schema; }

// Whether two choices name the same target, made the same way.
bool SameChoice(const TargetChoice& a, const TargetChoice& b) {
  return a.target == b.target && SchemaOf(a) == SchemaOf(b) && TargetSession::JobsOf(a) == TargetSession::JobsOf(b) &&
         a.replace == b.replace;
}

// What `path` is when it is there and is no regular file ("a FIFO", "a
// character device"), a link followed to what it leads to; nothing for a
// regular file or for nothing there.
std::optional<std::string> NotRegular(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return platform::FileTypeText(st.st_mode);
}

// The target's name in messages, with where it leads when it is a link.
std::string Named(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target.string();
  const fs::path real = fs::canonical(target, ec);
  return ec ? target.string() : target.string() + " (" + real.string() + ")";
}

std::optional<std::string> FileProblem(const fs::path& target, bool replace, bool build_aside,
                                       const platform::InstallationFiles& installation) {
  // The installation's files first, so that the message says what the file
  // is even where its folder is missing (a settings file not written yet).
  if (auto refused = platform::WhyTargetIsRefused(target, installation)) return refused;
  std::error_code ec;
  if (fs::is_directory(target, ec)) return "The target " + target.string() + " is a folder: give a file to write in it";
  // The target is replaced by a regular file: a device, a FIFO or a socket
  // in its place would be replaced by one, or written through.
  if (auto what = NotRegular(target)) return "The target " + Named(target) + " is " + *what + ": give a regular file";
  const fs::path partial = target.string() + ".partial";
  if (auto what = build_aside ? NotRegular(partial) : std::nullopt) {
    return "The partial file " + Named(partial) + " of the target is " + *what + ": remove it, or give another target";
  }
  const fs::path folder = fs::absolute(target, ec).parent_path();
  if (!fs::is_directory(folder, ec)) return "The folder " + folder.string() + " of the target does not exist";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "The folder " + folder.string() + " of the target cannot be written: " + std::strerror(errno);
  }
  if (!replace && fs::exists(target, ec)) return "The target " + target.string() + " exists; give --overwrite to replace it";
  return std::nullopt;
}

}  // namespace

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 8u));
}

bool IsPostgres(const std::string& target) { return postgres::IsPostgresAddress(target); }

struct TargetSession::Held {
  TargetChoice choice;
  bool ask = true;
  std::optional<platform::TargetLock> file_lock;
  std::unique_ptr<postgres::PostgresTarget> server;
  bool export_checked = false;  // whether the schema's export may be replaced was settled
  bool tables_checked = false;  // and whether the tables that are not this program's may be
};

TargetSession::TargetSession(SessionOptions options) : options_(std::move(options)) {}

TargetSession::~TargetSession() = default;

int TargetSession::JobsOf(const TargetChoice& choice) {
  return choice.jobs > 0 ? std::min(choice.jobs, kMaxJobs) : DefaultJobs();
}

std::optional<std::string> TargetSession::Check(const TargetChoice& choice) const {
  if (IsPostgres(choice.target)) {
    if (std::string why = postgres::CheckTargetAddress(choice.target); !why.empty()) return why;
    if (std::string why = postgres::CheckSchemaName(SchemaOf(choice)); !why.empty()) return why;
    return std::nullopt;
  }
  if (choice.target.empty()) return "no target file was given";
  return FileProblem(choice.target, choice.replace, options_.build_aside, options_.installation);
}

std::optional<std::string> TargetSession::Lock(const TargetChoice& choice, engine::FrontEnd& front_end, bool ask,
                                               const exporter::TargetSchema* schema) {
  held_.reset();
  if (std::optional<std::string> refused = Check(choice)) return refused;
  auto held = std::make_unique<Held>();
  held->choice = choice;
  held->choice.password.reset();  // kept by no one beyond the connections that need it
  if (!IsPostgres(choice.target)) {
    std::string why;
    std::optional<platform::TargetLock> lock = platform::TargetLock::Take(fs::absolute(choice.target), why);
    if (!lock) throw TargetError(TargetError::Kind::kBusy, why);
    held->file_lock.emplace(std::move(*lock));
    held_ = std::move(held);
    return std::nullopt;
  }
  // The schema's lock is taken as the server is connected.
  postgres::PostgresOptions options;
  options.address = choice.target;
  options.schema = SchemaOf(choice);
  options.jobs = JobsOf(choice);
  options.password = choice.password;
  held->server = std::make_unique<postgres::PostgresTarget>(std::move(options));
  held->ask = ask;
  if (std::optional<std::string> refused = MayReplace(*held, front_end, schema)) return refused;
  held_ = std::move(held);
  return std::nullopt;
}

std::optional<std::string> TargetSession::MayReplace(Held& held, engine::FrontEnd& front_end,
                                                     const exporter::TargetSchema* schema) {
  const TargetChoice& choice = held.choice;
  const bool holds = !choice.replace && !held.export_checked && held.server->HoldsExport();
  held.export_checked = true;
  std::vector<std::string> foreign;
  if (schema) {
    foreign = held.server->TablesNotMade(*schema);
    held.tables_checked = true;
  }
  std::string named;
  for (const std::string& table : foreign) named += (named.empty() ? "" : ", ") + table;
  const std::string where = "The schema " + SchemaOf(choice) + " of " + held.server->shown_address();
  if (choice.replace) {
    if (!foreign.empty()) {
      front_end.ShowMessage({where + " holds tables that this program did not make; the export replaces them when "
                                     "the run ends: " + named,
                             "Select DB", engine::MessageIcon::kInformation, engine::MessageButtons::kOk, false});
    }
    return std::nullopt;
  }
  if (!holds && foreign.empty()) return std::nullopt;
  std::string what = holds ? " holds an export" : " holds";
  if (!foreign.empty()) what += std::string(holds ? ", and" : "") + " tables that this program did not make: " + named;
  if (!held.ask) {
    return where + what + (foreign.empty() ? "; give --overwrite to replace its tables"
                                           : "; the export would replace them: give --overwrite to replace them, or "
                                             "another --schema");
  }
  // The schema's tables are replaced when asked, as "Select DB" asks before
  // it replaces a file.
  const engine::MessageResult answer =
      front_end.ShowMessage({where + what + ". Replace " + (foreign.empty() ? "its tables" : "them") +
                                 " when Update ends?",
                             "Select PostgreSQL", engine::MessageIcon::kQuestion, engine::MessageButtons::kYesNo,
                             false});
  if (answer != engine::MessageResult::kYes) return std::string();  // declined: nothing more to say
  return std::nullopt;
}

std::unique_ptr<exporter::Target> TargetSession::Make(const TargetChoice& choice, const exporter::TargetSchema& schema,
                                                      std::vector<std::string>& notes, engine::FrontEnd& front_end) {
  build_failure_.reset();
  std::optional<std::string> refused;
  if (!held_ || !SameChoice(held_->choice, choice)) {
    refused = Lock(choice, front_end, true, &schema);
  } else if (held_->server && !held_->tables_checked) {
    refused = MayReplace(*held_, front_end, &schema);
  }
  if (refused) {
    held_.reset();
    if (!refused->empty()) {
      front_end.ShowMessage({*refused, "Select DB", engine::MessageIcon::kCritical, engine::MessageButtons::kOk,
                             false});
    }
    return nullptr;
  }
  std::unique_ptr<Held> held = std::move(held_);
  if (held->server) {
    try {
      held->server->Build(schema, notes);
    } catch (const TargetError& e) {
      build_failure_ = e;
      throw;
    }
    return std::move(held->server);
  }
  sqlite::SqliteTargets files(options_.build_aside, options_.release_while_idle);
  const std::string built_in = options_.build_aside ? choice.target + ".partial" : choice.target;
  try {
    return files.Make(choice, schema, notes, front_end, std::move(held->file_lock));
  } catch (const TargetError& e) {
    build_failure_ = e;
    // A file that could not be built (no room in its folder) is not left
    // behind half made, nor is its journal. The lock went with the target
    // that was not made: taken again, so that no run that took it since
    // loses its file.
    std::string busy;
    if (const auto lock = platform::TargetLock::Take(fs::absolute(choice.target), busy)) {
      std::error_code ec;
      fs::remove(built_in, ec);
      fs::remove(built_in + "-journal", ec);
    }
    throw;
  }
}

std::string TargetSession::Shown(const TargetChoice& choice) const {
  if (!IsPostgres(choice.target)) return choice.target;
  return postgres::ShownAddress(choice.target) + " (schema " + SchemaOf(choice) + ")";
}

}  // namespace kestrel::targets
