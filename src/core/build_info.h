// Settings chosen when the program is built (not part of the application context).
#pragma once

#include <string_view>

namespace qv::build_info {

// host[:port] of the service.
extern const std::string_view kServiceHost;
// PEM certificate trusted for the service host only; empty in release builds.
extern const std::string_view kTrustedCertificatePem;

}  // namespace qv::build_info
