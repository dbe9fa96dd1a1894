#pragma once

#include "shell/shell.h"

namespace qv::test {

// Listens on the Unix socket named by QV_TEST_CONTROL (if set) for line commands:
//   PING | EVAL <base64 script> | NAVIGATE <url> | QUIT <code> | WINDOW <label>
//   | WINDOWS | EVALIN <label> <base64 script> | BARS <label> | PRESS <label> <bar> <button>
//   | VIEWORIGIN <label>
// Each gets one line back: "OK <payload>" or "ERR <message>".
void start_control(shell::App& app);

}  // namespace qv::test
