// How "Select DB" gets its target, whatever it is: the front end says what
// the person chose, a TargetMaker (the target session of targets/, or a
// test's) checks it, locks it against a second run and builds the schema in
// it. The export names no concrete target.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/front_end.h"
#include "export/target.h"
#include "export/target_schema.h"

namespace kestrel::exporter {

// What the person chose as the target. An empty `target` is no choice.
struct TargetChoice {
  std::string target;  // a SQLite file's path, or a postgresql:// address
  // For a database server: the schema written (empty: the default), the
  // walks at once (0: the default) and a password the person typed (never
  // kept in a setting or message).
  std::string schema;
  int jobs = 0;
  std::optional<std::string> password;
  // What the target holds already may be replaced without asking: the
  // command line's --overwrite, or a save dialog that asked.
  bool replace = false;
};

class TargetMaker {
 public:
  virtual ~TargetMaker() = default;
  // The target of `choice`, checked, locked and built from `schema`, with
  // what it changes of the schema added to `notes`. Null when there is none
  // after all: the person declined, or `front_end` was told why. Throws
  // TargetError when the target cannot be reached or built.
  virtual std::unique_ptr<Target> Make(const TargetChoice& choice, const TargetSchema& schema,
                                       std::vector<std::string>& notes, engine::FrontEnd& front_end) = 0;
  // The text the target box shows for `choice` (a file's path as chosen; a
  // server's address without a password, and its schema).
  virtual std::string Shown(const TargetChoice& choice) const { return choice.target; }
};

}  // namespace kestrel::exporter
