// The options the browser engine's environment is created with: the local-content scheme and the
// SDK version the program was built against. The SDK's own helper for them needs WRL, which
// mingw-w64 does not have.
#pragma once

#include "shell/win/com_win.h"

namespace qv::shell::win {

// Options with one custom scheme registration: the local-content scheme, with an authority
// (origins like http's: "qv://localhost"), treated as secure, its own origin the only one allowed
// to request it.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace qv::shell::win
