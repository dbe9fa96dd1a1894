# libFuzzer target for the hand-over decoder. It needs clang, whatever compiler builds the rest,
# so it is compiled directly by clang++ when one is found; a short bounded run is a test.
find_program(QV_CLANGXX NAMES clang++ clang++-14)
if(QV_CLANGXX AND NOT DEFINED QV_CLANG_FUZZER_WORKS)
  # libFuzzer's runtime (libclang-rt-*-dev) is only recommended by clang: check that it links.
  set(probe "${CMAKE_CURRENT_BINARY_DIR}/fuzzer_probe")
  file(WRITE "${probe}.cpp" "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND "${QV_CLANGXX}" -fsanitize=fuzzer,address "${probe}.cpp" -o "${probe}"
                  RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(probe_rc EQUAL 0)
    set(QV_CLANG_FUZZER_WORKS ON CACHE INTERNAL "clang++ links libFuzzer targets")
  else()
    set(QV_CLANG_FUZZER_WORKS OFF CACHE INTERNAL "clang++ links libFuzzer targets")
  endif()
endif()
if(QV_CLANGXX AND NOT QV_CLANG_FUZZER_WORKS)
  message(STATUS "clang++ cannot link libFuzzer targets (libclang-rt-14-dev): fuzz targets not built")
  unset(QV_CLANGXX CACHE)
  set(QV_CLANGXX "")
endif()
if(QV_CLANGXX)
  set(fuzz_bin "${CMAKE_CURRENT_BINARY_DIR}/handover_fuzz")
  set(fuzz_src "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/handover_fuzz.cpp"
               "${PROJECT_SOURCE_DIR}/src/core/handover.cpp")
  add_custom_command(
    OUTPUT "${fuzz_bin}"
    COMMAND "${QV_CLANGXX}" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -I "${PROJECT_SOURCE_DIR}/src" ${fuzz_src} -o "${fuzz_bin}"
    DEPENDS ${fuzz_src} "${PROJECT_SOURCE_DIR}/src/core/handover.h"
    COMMENT "Building the hand-over decoder fuzz target with clang"
    VERBATIM)
  add_custom_target(fuzz_handover_decode ALL DEPENDS "${fuzz_bin}")
  add_test(NAME fuzz.handover_decode
           COMMAND "${fuzz_bin}" -runs=100000 -max_len=512 -rss_limit_mb=1024)
  set_tests_properties(fuzz.handover_decode PROPERTIES TIMEOUT 300)
else()
  message(STATUS "clang++ not found: the hand-over fuzz target is not built")
endif()

# Admission and the opener scope, with the generated grant table.
if(QV_CLANGXX)
  set(fuzz_bin "${CMAKE_CURRENT_BINARY_DIR}/admission_fuzz")
  set(fuzz_src "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/admission_fuzz.cpp"
               "${PROJECT_SOURCE_DIR}/src/core/permissions.cpp"
               "${PROJECT_SOURCE_DIR}/src/core/url.cpp"
               "${CMAKE_BINARY_DIR}/generated/permissions.cpp")
  add_custom_command(
    OUTPUT "${fuzz_bin}"
    COMMAND "${QV_CLANGXX}" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -I "${PROJECT_SOURCE_DIR}/src" ${fuzz_src} -o "${fuzz_bin}"
    DEPENDS ${fuzz_src} "${PROJECT_SOURCE_DIR}/src/core/permissions.h"
    COMMENT "Building the admission fuzz target with clang"
    VERBATIM)
  add_custom_target(fuzz_admission ALL DEPENDS "${fuzz_bin}")
  add_test(NAME fuzz.admission COMMAND "${fuzz_bin}" -runs=200000 -max_len=256 -rss_limit_mb=1024)
  set_tests_properties(fuzz.admission PROPERTIES TIMEOUT 300)
endif()

# The local-content lookup: arbitrary request paths, malformed escapes among them.
if(QV_CLANGXX)
  set(fuzz_bin "${CMAKE_CURRENT_BINARY_DIR}/local_content_fuzz")
  set(fuzz_src "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/local_content_fuzz.cpp"
               "${PROJECT_SOURCE_DIR}/src/core/local_content.cpp")
  add_custom_command(
    OUTPUT "${fuzz_bin}"
    COMMAND "${QV_CLANGXX}" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -I "${PROJECT_SOURCE_DIR}/src" ${fuzz_src} -o "${fuzz_bin}"
    DEPENDS ${fuzz_src} "${PROJECT_SOURCE_DIR}/src/core/local_content.h"
            "${PROJECT_SOURCE_DIR}/src/core/assets.h"
    COMMENT "Building the local-content lookup fuzz target with clang"
    VERBATIM)
  add_custom_target(fuzz_local_content ALL DEPENDS "${fuzz_bin}")
  add_test(NAME fuzz.local_content COMMAND "${fuzz_bin}" -runs=200000 -max_len=4096 -rss_limit_mb=1024)
  set_tests_properties(fuzz.local_content PROPERTIES TIMEOUT 300)
endif()
