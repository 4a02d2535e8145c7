#include "export/key_slices.h"

namespace kestrel::exporter {

std::vector<KeySlice> SliceKeyIndex(engine::cBusinessBasic&, const engine::LogicalFileRef&, const std::string&,
                                    std::int64_t, int) {
  return {KeySlice{}};
}

}  // namespace kestrel::exporter
