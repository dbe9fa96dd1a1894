// Placeholder until the grants are generated from config/.
#include "core/app_context.h"

namespace qv {

PermissionData generated_permissions() { return {}; }

}  // namespace qv
