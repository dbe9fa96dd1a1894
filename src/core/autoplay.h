// Which pages may start sound without a gesture: the service's own pages (its alerts must sound
// in a window nobody clicked in, even hidden in the tray) and the program's local pages. Every
// other page keeps the engine's rule (sound only after the user's input in the page).
#pragma once

#include <string_view>

namespace qv {

// `url` is the address of the document that would play; `service_origin` as
// AppContext::service_origin() writes it.
bool may_play_sound_unprompted(std::string_view url, std::string_view service_origin);

// For an engine that grants sound per accepted navigation but cannot say whether a navigation is
// the top document's or a frame's, and applies a frame's grant to the whole page: a navigation
// to `url` is granted only while the view's top document (`top_url`, empty or about:blank before
// the first page) may sound too. A frame of the service inside another site's page then gains
// that page nothing; the price is that a top document reached from another site's page waits
// for the next navigation.
bool grant_sound_for_navigation(std::string_view url, std::string_view top_url,
                                std::string_view service_origin);

}  // namespace qv
