/*
 * Splits a Windows-style command line into the program path and its arguments.
 */
#include "core/command_line.h"

namespace qv {
namespace {

bool is_space(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  const size_t n = line.size();
  if (n == 0) return out;

  std::u16string program;
  // The program token only drops its quotes; backslashes in it stay literal.
  if (line[0] == u'"') {
    for (i = 1; i < n && line[i] != u'"'; ++i) program += line[i];
    if (i < n) ++i;  // the closing quote
  } else {
    for (; i < n && !is_space(line[i]); ++i) program += line[i];
  }
  out.push_back(std::move(program));

  while (true) {
    while (i < n && is_space(line[i])) ++i;
    // Trailing spaces end the loop without adding an empty argument.
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !is_space(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == u'\\') ++slashes, ++i;
        if (i < n && line[i] == u'"') {
          // Example: three backslashes then a quote give one backslash and a literal quote; two
          // give one backslash, and the quote toggles quoting.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
          // An even count leaves the quote to the quote rule below.
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        // Inside quotes, a doubled quote is one literal quote and quoting stays on.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += line[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace qv
