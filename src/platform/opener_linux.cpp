#include "platform/platform.h"

namespace qv::platform {

Result<void> open_url(const std::string&) { return fail("opener not available"); }
Result<void> reveal_item_in_dir(const std::string&) { return fail("opener not available"); }

}  // namespace qv::platform
