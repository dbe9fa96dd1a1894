// What a page may use of the desktop (notifications, location, camera, microphone): who may ask,
// when the user is asked, what is remembered, and the small file that remembers notification
// answers across restarts. The same on every engine; an engine's view only reports requests and
// shows the host's prompt.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launch_at_login_xdg.h"
#include "core/result.h"
#include "core/url.h"

namespace qv {

enum class SitePermission { kNotifications, kLocation, kCamera, kMicrophone, kCameraAndMicrophone };

enum class PermissionAnswer { kAllow, kDeny };

// What the host does with a request now.
enum class PermissionVerdict {
  kAllow,           // answered from an earlier decision
  kDeny,            // answered from an earlier decision, or not the user's to give
  kAsk,             // the host's prompt asks the user
  kWaitUntilShown,  // asked once the window is shown (no gesture, hidden window)
};

struct PermissionRequest {
  SitePermission what = SitePermission::kNotifications;
  std::string origin;  // scheme://host[:port] of the asking page; empty when it has none
  bool window_visible = true;
  bool user_gesture = false;
  // The page holds a frame of another origin: the engine names the page, but the asker may be
  // that frame (one the page delegated the permission to). It inherits no remembered 允许, and
  // the user's answer holds only for this page load.
  bool foreign_frame = false;
};

// "https://<service host>", the only origin that may show desktop notifications.
std::string service_origin(std::string_view service_host);

// `known` is the decision already taken for this origin and permission (remembered for
// notifications, this run's for the rest; with a foreign frame, this page load's, or a remembered
// 拒绝); `notifications_available` whether the desktop has a
// notification service at all.
PermissionVerdict decide_permission(const PermissionRequest& request,
                                    std::string_view service_origin,
                                    std::optional<PermissionAnswer> known,
                                    bool notifications_available = true);

// What a page reads of a permission before it asks (Notification.permission,
// navigator.permissions.query): the same rules as a request, without asking anybody.
enum class PermissionState { kGranted, kDenied, kPrompt };
PermissionState permission_state(SitePermission what, std::string_view origin,
                                 std::string_view service_origin,
                                 std::optional<PermissionAnswer> known);

// The prompt's question: which site, what it wants.
std::string permission_prompt_text(SitePermission what, std::string_view origin);
// The question for a request made while the page holds a frame of another origin: the engine
// may report a frame's request under the page's origin, so the strip names no site.
std::string framed_permission_prompt_text(SitePermission what);
inline constexpr const char* kAllowLabel = "允许";
inline constexpr const char* kDenyLabel = "拒绝";

// The file format of the remembered notification answers (JSON, one object per file).
using NotificationDecisions = std::map<std::string, PermissionAnswer, std::less<>>;
std::string encode_notification_decisions(const NotificationDecisions& decisions);
Result<NotificationDecisions> decode_notification_decisions(std::string_view text);

// Whether `path` names one place wherever the program runs: "/..." on Linux; "C:\...",
// "\\server\..." or "\\?\..." on Windows.
bool is_absolute_path(std::string_view path);

// The remembered notification answers, in one small file of the program's own. A file that
// cannot be read or understood is never lost: it is kept (set aside before the first write
// after it), reported on `report`, and counts as no decisions. Without an absolute path (no
// per-user folder was found) the answers hold for this run only: no file is read or written.
class NotificationDecisionFile {
 public:
  using Report = std::function<void(const std::string& line)>;
  NotificationDecisionFile(std::shared_ptr<xdg::FileSystem> fs, std::string path, Report report);

  std::optional<PermissionAnswer> find(std::string_view origin) const;
  std::vector<std::string> origins(PermissionAnswer answer) const;
  // The answer holds for this run even when it cannot be written.
  Result<void> remember(const std::string& origin, PermissionAnswer answer);
  // Every answer taken back: the next request asks again.
  Result<void> forget_all();

  const std::string& path() const { return path_; }  // empty: this run only

 private:
  Result<void> save();

  std::shared_ptr<xdg::FileSystem> fs_;
  std::string path_;
  Report report_;
  NotificationDecisions decisions_;
  std::optional<std::string> unreadable_bytes_;  // a damaged file's bytes, kept until set aside
  bool read_failed_ = false;
};

// The file's name in the per-user data folder.
inline constexpr const char* kNotificationDecisionsFile = "site-permissions.json";

}  // namespace qv
