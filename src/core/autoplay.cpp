/*
 * Decides which pages may play sound without a gesture, by comparing origins.
 */
#include "core/autoplay.h"

#include "core/local_content.h"
#include "core/url.h"

namespace qv {

bool may_play_sound_unprompted(std::string_view url, std::string_view service_origin) {
  // With no service origin, nothing is granted, not even local pages.
  if (service_origin.empty()) return false;
  auto origin = origin_of(url);
  return origin && (*origin == service_origin || *origin == local_content_origin());
}

bool grant_sound_for_navigation(std::string_view url, std::string_view top_url,
                                std::string_view service_origin) {
  if (!may_play_sound_unprompted(url, service_origin)) return false;
  // A grant needs both the navigation and the current top document to qualify.
  return top_url.empty() || top_url == "about:blank" ||
         may_play_sound_unprompted(top_url, service_origin);
}

}  // namespace qv
