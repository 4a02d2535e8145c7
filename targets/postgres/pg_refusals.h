// The rows a loaded table refuses once it is whole, as the SQLite target
// refuses them (its COPY refused none): first every row with an empty key
// column, as a NOT NULL column refuses it; then, where the key or a unique
// index has a repeated key, every row that repeats the key of an earlier
// row in walk order, with the reason SQLite gives (the index it checks
// first of those the row repeats).
//
// The rows refused leave the table; what the list of rejects needs of them
// (key, record, values as text) comes back with their place in walk order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "targets/postgres/pg_copy_stream.h"

namespace kestrel::postgres {

// Refused rows, each with its place in walk order.
using OrderedRefusals = std::vector<std::pair<std::int64_t, exporter::LateRefusal>>;

// Deletes the rows of the table of `load` with an empty key column, into `late`.
void RefuseEmptyKeys(Connection& connection, const LoadState& load, OrderedRefusals& late);

// Rebuilds the table of `load`, which has no index, with its key and unique
// indexes, its rows inserted in walk order: those that repeat a key of an
// earlier row are left out, into `late`.
void RefuseRepeatedKeys(Connection& connection, const LoadState& load, OrderedRefusals& late);

}  // namespace kestrel::postgres
