// The root page of an index that holds no entries.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::forge::jet {

std::string EmptyLeafPage(std::uint32_t table_definition_page);

}  // namespace kestrel::forge::jet
