// The names more than one table of the demo draws: part numbers, part
// descriptions and company names.
#pragma once

#include <string>

#include "forge/demo_random.h"

namespace kestrel::forge::demo {

// A part number: two letters, four digits, three letters ("AB1234XYZ").
std::string PartBody(Rng& rng);

// A part's description, up to 30 characters ("OIL FILTER 10 MM").
std::string PartDescription(Rng& rng);

// A company's name, up to 30 characters ("SUMMIT DIESEL CO.").
std::string CompanyName(Rng& rng);

}  // namespace kestrel::forge::demo
