# Tests of the Windows program, run under Wine through the build's emulator (tools/wine-run).
