/*
 * Builds the engine's exception and throws it with fixed numbers and texts for four run-time
 * errors; the caller supplies only the source.
 */
#include "engine/error.h"

#include <utility>

namespace kestrel::engine {

// The base is initialized before the members, so the what() text, such as "KNext: Overflow (6)",
// is composed before the moves take the strings.
EngineError::EngineError(std::int32_t number, std::string source, std::string description)
    : std::runtime_error(source + ": " + description + " (" + std::to_string(number) + ")"),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

void ThrowInvalidArgument(const std::string& source) {
  throw EngineError(err::kInvalidArgument, source, "Invalid procedure call or argument");
}
void ThrowOverflow(const std::string& source) {
  throw EngineError(err::kOverflow, source, "Overflow");
}
void ThrowTypeMismatch(const std::string& source) {
  throw EngineError(err::kTypeMismatch, source, "Type mismatch");
}
void ThrowObjectNotSet(const std::string& source) {
  throw EngineError(err::kObjectNotSet, source, "Object variable or With block variable not set");
}

}  // namespace kestrel::engine
