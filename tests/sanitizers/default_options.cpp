// Linked into every program of a sanitizer build (the client, its tests, the helpers the
// real-engine tests start): each halts at the first report with its stack, however it is
// started, and the desktop libraries' own reports listed beside this file are set aside. An
// XSAN_OPTIONS variable in the environment still adds to or overrides these.
#ifndef QV_SANITIZER_DIR
#error "QV_SANITIZER_DIR names the folder of the suppression files"
#endif

extern "C" {

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:suppressions=" QV_SANITIZER_DIR "/ubsan.supp";
}

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" QV_SANITIZER_DIR "/lsan.supp";
}
}
