/*
 * Parses and prints semantic versions. parse peels off the build metadata, then the pre-release,
 * then reads exactly three dot-separated numbers, checking each piece with the two helpers. Any
 * failure gives one error that quotes the whole text.
 */
#include "core/semver.h"

#include <algorithm>
#include <cctype>

namespace qv {
namespace {

bool numeric_id(std::string_view s) {
  // Nineteen digits at most, so every accepted number fits in uint64_t and stoull cannot overflow.
  if (s.empty() || s.size() > 19) return false;
  if (s.size() > 1 && s[0] == '0') return false;  // no leading zeros
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Every dot-separated identifier must be non-empty and hold only letters, digits or '-'; "a..b",
// "a." and "" fail.
bool dotted_ids(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto bad = [&] { return fail("invalid semantic version: " + std::string(text)); };
  SemVer v;
  std::string_view core = text;
  // '+' is split first because build metadata may hold '-'. For "1.2.3-rc.1+b-7", build is "b-7",
  // pre is "rc.1" and core is "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!dotted_ids(v.build)) return bad();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!dotted_ids(v.pre)) return bad();
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    std::string_view n = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !numeric_id(n)) return bad();
    *parts[i] = std::stoull(std::string(n));
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace qv
