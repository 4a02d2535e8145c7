// The writers of the demo's table families, one file each. Each adds its
// tables' catalog rows, data files, indexes and expected rows to the Context;
// the order demo_installation.cc calls them in is part of what the demo
// writes, since later tables draw on what earlier ones chose.
#pragma once

#include <cstdint>

#include "forge/demo_context.h"

namespace kestrel::forge::demo {

// The catalog's map and key rows in the order of the boxes, and an empty
// expected table for each table they name (demo_map.cc). Called first.
void WriteMap(Context& c);

// VENDOR_MASTER (demo_vendors.cc); fills Context::vendor_ids.
void WriteVendors(Context& c);

// PARTS_MASTER with `records` parts (demo_parts.cc); takes the vendor IDs,
// fills Context::first_parts.
void WriteParts(Context& c, std::int64_t records);

// CUSTOMER_MASTER (demo_customers.cc); fills Context::customer_numbers.
void WriteCustomers(Context& c);

// INVOICE_HISTORY and INVOICE_HISTORY_DETAIL (demo_invoices.cc); takes the
// customer numbers.
void WriteInvoices(Context& c);

// PRICE_HISTORY and SUPERCEDES, which share a directory (demo_price_history.cc);
// takes the first parts.
void WritePriceHistory(Context& c);

}  // namespace kestrel::forge::demo
