#pragma once

#include "shell/shell.h"

namespace qv::test {

// Listens on the Unix socket named by QV_TEST_CONTROL (if set) for line commands:
//   PING | EVAL <base64 script> | NAVIGATE <url> | QUIT <code> | WINDOW <label> |
//   HOSTBARS [label] (the host's bars above the view: texts, buttons and their screen places)
//   DROPS <label>: the files of each drop on the window (base64 paths), recording from the first
//   | WINDOWS | EVALIN <label> <base64 script> | BARS <label> | PRESS <label> <bar> <button>
//   | VIEWORIGIN <label>
// Each gets one line back: "OK <payload>" or "ERR <message>".
void start_control(shell::App& app);

}  // namespace qv::test
