/*
 * Decides what a page may use and remembers notification answers in a JSON file. decide_permission
 * and permission_state apply the same origin rules, and the prompt functions build the question
 * text. NotificationDecisionFile loads the file once at construction and answers lookups from
 * memory. After each change it rewrites the whole file through save, setting a damaged file aside
 * first.
 */
#include "core/site_permissions.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/url.h"

namespace qv {
namespace {

constexpr int kFormatVersion = 1;

const char* answer_name(PermissionAnswer answer) {
  return answer == PermissionAnswer::kAllow ? "allow" : "deny";
}

}  // namespace

std::string service_origin(std::string_view service_host) {
  return origin_of("https://" + std::string(service_host) + "/").value_or("");
}

PermissionVerdict decide_permission(const PermissionRequest& request,
                                    std::string_view service_origin,
                                    std::optional<PermissionAnswer> known,
                                    bool notifications_available) {
  if (request.origin.empty()) return PermissionVerdict::kDeny;
  // These checks come before the remembered answer, so no stored allow can grant notifications to
  // another origin or without a notification service.
  if (request.what == SitePermission::kNotifications) {
    // Only the service itself speaks on the desktop in the program's name.
    if (request.origin != service_origin) return PermissionVerdict::kDeny;
    // Nothing to grant without a service that shows them; nothing is remembered either.
    if (!notifications_available) return PermissionVerdict::kDeny;
  }
  // A known answer settles the request without asking, whether or not the window is shown.
  if (known)
    return *known == PermissionAnswer::kAllow ? PermissionVerdict::kAllow
                                              : PermissionVerdict::kDeny;
  // A page in a hidden window cannot have been asked to by the user; its question waits for the
  // user to come back, so nothing pops up out of the tray on a page's own initiative.
  if (!request.window_visible && !request.user_gesture) return PermissionVerdict::kWaitUntilShown;
  return PermissionVerdict::kAsk;
}

// Follows decide_permission without the service or visibility checks. An empty origin, or a
// foreign origin asking for notifications, reads as denied; no answer yet reads as prompt.
PermissionState permission_state(SitePermission what, std::string_view origin,
                                 std::string_view service_origin,
                                 std::optional<PermissionAnswer> known) {
  if (origin.empty()) return PermissionState::kDenied;
  if (what == SitePermission::kNotifications && origin != service_origin)
    return PermissionState::kDenied;
  if (!known) return PermissionState::kPrompt;
  return *known == PermissionAnswer::kAllow ? PermissionState::kGranted : PermissionState::kDenied;
}

namespace {

// The phrase naming what is wanted, which both prompt texts build into their question; the empty
// fallback is reached only for a value outside the enum.
const char* wanted(SitePermission what) {
  switch (what) {
    case SitePermission::kNotifications:
      return "向你发送桌面通知";
    case SitePermission::kLocation:
      return "获取你的位置";
    case SitePermission::kCamera:
      return "使用你的摄像头";
    case SitePermission::kMicrophone:
      return "使用你的麦克风";
    case SitePermission::kCameraAndMicrophone:
      return "使用你的摄像头和麦克风";
  }
  return "";
}

}  // namespace

std::string permission_prompt_text(SitePermission what, std::string_view origin) {
  std::string site(origin);
  // Only an origin that parses with the https scheme is shortened to its authority; anything else
  // is shown exactly as given.
  if (auto parsed = Url::parse(origin); parsed && parsed->scheme == "https")
    site = parsed->authority();  // the secure scheme goes without saying
  return "网站 " + site + " 想要" + wanted(what) + "。";
}

std::string framed_permission_prompt_text(SitePermission what) {
  return std::string("此页面或其中嵌入的其他网站想要") + wanted(what) + "。";
}

// Each origin and its answer go under "notifications" beside "version", indented by two with a
// trailing newline; an empty map still writes an empty object.
std::string encode_notification_decisions(const NotificationDecisions& decisions) {
  nlohmann::json by_origin = nlohmann::json::object();
  for (const auto& [origin, answer] : decisions) by_origin[origin] = answer_name(answer);
  nlohmann::json doc = {{"version", kFormatVersion}, {"notifications", by_origin}};
  return doc.dump(2) + "\n";
}

Result<NotificationDecisions> decode_notification_decisions(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  auto version = doc.find("version");
  // The version must be an integer equal to the supported one; a missing, fractional or string
  // version fails.
  if (version == doc.end() || !version->is_number_integer() || *version != kFormatVersion)
    return fail("unknown format version");
  auto by_origin = doc.find("notifications");
  if (by_origin == doc.end() || !by_origin->is_object()) return fail("no \"notifications\" object");
  NotificationDecisions out;
  // One bad entry fails the whole decode, so a partly read set of answers is never returned.
  for (const auto& [origin, value] : by_origin->items()) {
    if (!value.is_string()) return fail("the answer for " + origin + " is not a string");
    const auto& text = value.get_ref<const std::string&>();
    if (text == "allow")
      out[origin] = PermissionAnswer::kAllow;
    else if (text == "deny")
      out[origin] = PermissionAnswer::kDeny;
    else
      return fail("unknown answer \"" + text + "\" for " + origin);
  }
  return out;
}

bool is_absolute_path(std::string_view path) {
  if (path.starts_with('/') || path.starts_with("\\\\")) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

NotificationDecisionFile::NotificationDecisionFile(std::shared_ptr<xdg::FileSystem> fs,
                                                   std::string path, Report report)
    : fs_(std::move(fs)), path_(std::move(path)), report_(std::move(report)) {
  // The path is cleared, and save treats an empty path as run-only, so nothing is ever read or
  // written there.
  if (!is_absolute_path(path_)) {
    // A relative path would name a file in whatever folder the program was started from,
    // where a planted file could answer for the user.
    report_("no folder for the notification answers; they hold for this run only");
    path_.clear();
    return;
  }
  auto bytes = fs_->read_file(path_);
  if (!bytes) {
    report_(path_ + ": cannot be read (" + bytes.error().message +
            "); notification answers start empty and are not saved over it");
    unreadable_bytes_.reset();
    read_failed_ = true;
    return;
  }
  if (!*bytes) return;  // nothing decided yet
  auto decoded = decode_notification_decisions(**bytes);
  if (!decoded) {
    report_(path_ + ": damaged (" + decoded.error().message +
            "); kept as it is, notification answers start empty");
    // The damaged bytes stay in memory until the first save writes them to a name of their own.
    unreadable_bytes_ = std::move(**bytes);
    return;
  }
  decisions_ = std::move(decoded).value();
}

std::optional<PermissionAnswer> NotificationDecisionFile::find(std::string_view origin) const {
  auto it = decisions_.find(origin);
  if (it == decisions_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> NotificationDecisionFile::origins(PermissionAnswer answer) const {
  std::vector<std::string> out;
  for (const auto& [origin, a] : decisions_)
    if (a == answer) out.push_back(origin);
  return out;
}

Result<void> NotificationDecisionFile::remember(const std::string& origin,
                                                PermissionAnswer answer) {
  // The map is updated before saving, so the answer holds in memory even when save fails.
  decisions_[origin] = answer;
  return save();
}

Result<void> NotificationDecisionFile::forget_all() {
  decisions_.clear();
  return save();
}

Result<void> NotificationDecisionFile::save() {
  if (path_.empty()) return {};  // this run only
  // A file we could not read at all may hold anything: it is never written over.
  if (read_failed_) return fail(path_ + ": not saved, the file could not be read at start");
  if (unreadable_bytes_) {
    // The damaged file goes to a name of its own first, never over another file.
    for (int n = 0;; ++n) {
      std::string aside = path_ + ".damaged" + (n ? "." + std::to_string(n) : "");
      auto existing = fs_->read_file(aside);
      // A read or write error on the aside name aborts the save. The main file is left untouched,
      // and the bytes are kept for the next try.
      if (!existing) return fail(aside + ": " + existing.error().message);
      if (*existing) continue;
      if (auto kept = fs_->write_file_atomically(aside, *unreadable_bytes_); !kept)
        return fail(aside + ": " + kept.error().message);
      report_(path_ + ": the damaged file was kept as " + aside);
      break;
    }
    // Reset only after the copy is written, so later saves do not set it aside again.
    unreadable_bytes_.reset();
  }
  if (auto written = fs_->write_file_atomically(path_, encode_notification_decisions(decisions_));
      !written)
    return fail(path_ + ": " + written.error().message);
  return {};
}

}  // namespace qv
