// The target session: what both front ends use to turn the person's choice
// of target, "FILE" or "postgresql://...", into a checked, locked, built
// target (export/target_maker.h). A SQLite file is checked (never one of the
// installation's own files, a regular file or nothing, in a folder that is
// there and can be written), locked with TARGET.lock and built aside in FILE.partial
// (targets/sqlite); a PostgreSQL schema's address and name are checked, the
// server connected, the schema's lock taken and its tables built in
// SCHEMA_partial (targets/postgres), and a schema's tables that this program
// did not make are replaced only when the person says so. The lock is the
// target's for as long as it lives, but for a file's while the window waits
// between "Select DB" and "Update" (release_while_idle); the default number
// of walks at once is
// decided here, once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/target_maker.h"
#include "platform/export_target.h"
#include "platform/target_lock.h"

namespace kestrel::postgres {
class PostgresTarget;
}

namespace kestrel::targets {

// The most walks at once a server target may be given, and how many it is
// given when the person says nothing (the machine's cores, at most 8).
inline constexpr int kMaxJobs = 64;
int DefaultJobs();

// Whether `target` names a PostgreSQL server (postgresql:// or postgres://).
bool IsPostgres(const std::string& target);

// The schema a server target is written into when none is given.
inline constexpr const char* kDefaultSchema = "kestrel";

struct SessionOptions {
  // The files no target may be (the catalog, the configuration, the
  // settings, the link share).
  platform::InstallationFiles installation;
  // A SQLite file is built in FILE.partial and takes FILE's place at the end
  // of the run; false builds it in FILE itself, deleting what is there.
  bool build_aside = true;
  // A SQLite file's lock is let go once "Select DB" has built the file and
  // taken again by "Update" (Target::Release, Resume): the window's, which
  // may wait for hours in between, while a nightly run wants the file. The
  // command line, which runs one right after the other, holds it throughout.
  bool release_while_idle = false;
};

class TargetSession : public exporter::TargetMaker {
 public:
  explicit TargetSession(SessionOptions options);
  ~TargetSession() override;

  // Why `choice` cannot be used, found without writing anything or
  // connecting; nothing when it can. For a file: one of the installation's,
  // a folder, anything else that is not a regular file (a device, a FIFO, a
  // socket, also behind a link, or such a thing as its partial file), a
  // folder that is not there or cannot be written, a file there already
  // unless `choice.replace`; for a server: an address libpq does not
  // read or that holds a password, a schema name that cannot be used.
  std::optional<std::string> Check(const exporter::TargetChoice& choice) const;

  // Checks `choice` and takes its lock, connecting to a server. Unless
  // `choice.replace`, for a schema that holds an export already, or tables
  // of `schema` (the catalog's, when given) that this program did not make,
  // asks through `front_end` whether to replace them (`ask` false: refuses
  // instead, naming them); with it, tells which of those it replaces. A
  // refusal (of the check, or of the person) is returned; TargetError is
  // thrown when the target cannot be reached or another run holds it
  // (kind kBusy). The lock stays with the session until Make builds the
  // target, which checks the tables itself when they were not given here.
  std::optional<std::string> Lock(const exporter::TargetChoice& choice, engine::FrontEnd& front_end, bool ask,
                                  const exporter::TargetSchema* schema = nullptr);

  // TargetMaker: the choice locked (unless Lock just did, for the same
  // choice) and built. A refusal is shown through `front_end`, and no target
  // made; a file that cannot be built is removed before the error is thrown.
  std::unique_ptr<exporter::Target> Make(const exporter::TargetChoice& choice, const exporter::TargetSchema& schema,
                                         std::vector<std::string>& notes, engine::FrontEnd& front_end) override;
  std::string Shown(const exporter::TargetChoice& choice) const override;
  // The fault that kept the last Make from building its target, if one did.
  const std::optional<exporter::TargetError>& build_failure() const { return build_failure_; }

  // The walks at once that `choice` gets.
  static int JobsOf(const exporter::TargetChoice& choice);

 private:
  // The lock held for the choice whose target is made next.
  struct Held;
  // For a server: whether the tables its run would replace may be, as
  // Lock says; the refusal when not.
  static std::optional<std::string> MayReplace(Held& held, engine::FrontEnd& front_end,
                                               const exporter::TargetSchema* schema);
  SessionOptions options_;
  std::unique_ptr<Held> held_;
  std::optional<exporter::TargetError> build_failure_;
};

}  // namespace kestrel::targets
