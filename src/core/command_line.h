// The elements of a Windows command line, split the way the C run-time and CommandLineToArgvW
// split it, so a second launch passes on exactly what it was started with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Element 0 (the program) ends at the next quote when it starts with one, else at white space,
// with no escapes. The others: white space separates outside quotes; 2n backslashes before a
// quote give n backslashes and the quote toggles quoting; 2n+1 give n and a literal quote; ""
// inside quotes is a literal quote; other backslashes are literal.
std::vector<std::u16string> split_command_line(std::u16string_view line);

}  // namespace qv
