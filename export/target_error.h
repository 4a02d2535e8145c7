// The one error a target gives the transfer, whatever the target is (a SQLite
// file, a PostgreSQL schema, a test's stand-in). Its kind tells the transfer
// what happened, so it decides by the kind and never by a library's class;
// its text says it to the person. Each target turns its library's errors
// into it at its own boundary (SQLite's result codes, PostgreSQL's SQLSTATE
// and connection status).
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel::exporter {

class TargetError : public std::runtime_error {
 public:
  enum class Kind {
    kInputOutput,  // the target's storage: full, not writable, an input/output error
    kBusy,         // another run holds the target, or it is locked or timed out
    kSchema,       // a table, column or schema is not as the run needs it
    kConnection,   // the server, or the connection to it, is lost
  };

  TargetError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The kind as the person reads it: "input/output", "busy", "schema", "connection".
inline const char* KindText(TargetError::Kind kind) {
  switch (kind) {
    case TargetError::Kind::kInputOutput:
      return "input/output";
    case TargetError::Kind::kBusy:
      return "busy";
    case TargetError::Kind::kSchema:
      return "schema";
    case TargetError::Kind::kConnection:
      break;
  }
  return "connection";
}

}  // namespace kestrel::exporter
