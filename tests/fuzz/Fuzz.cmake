# libFuzzer targets of the core's parsers. They need clang, whatever compiler builds the rest, so
# they are compiled directly by clang++ when one is found; a short bounded run of each is a test.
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
if(NOT QV_CLANGXX)
  message(STATUS "clang++ not found: the fuzz targets are not built")
  return()
endif()

# qv_fuzz_target(<name> RUNS n MAX_LEN n SOURCES ... DEPENDS ...): builds <name>_fuzz with clang
# (target fuzz_<name>) and runs it as the test fuzz.<name>.
function(qv_fuzz_target name)
  cmake_parse_arguments(arg "" "RUNS;MAX_LEN" "SOURCES;DEPENDS" ${ARGN})
  set(bin "${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz")
  add_custom_command(
    OUTPUT "${bin}"
    COMMAND "${QV_CLANGXX}" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -I "${PROJECT_SOURCE_DIR}/src" ${arg_SOURCES} -o "${bin}"
    DEPENDS ${arg_SOURCES} ${arg_DEPENDS}
    COMMENT "Building the ${name} fuzz target with clang"
    VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS "${bin}")
  add_test(NAME fuzz.${name}
           COMMAND "${bin}" -runs=${arg_RUNS} -max_len=${arg_MAX_LEN} -rss_limit_mb=1024)
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
endfunction()

# The hand-over decoder: payloads of both formats and anything else.
qv_fuzz_target(handover_decode RUNS 100000 MAX_LEN 512
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/handover_fuzz.cpp"
          "${PROJECT_SOURCE_DIR}/src/core/handover.cpp"
  DEPENDS "${PROJECT_SOURCE_DIR}/src/core/handover.h")

# Admission and the opener scope, with the generated grant table.
qv_fuzz_target(admission RUNS 200000 MAX_LEN 256
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/admission_fuzz.cpp"
          "${PROJECT_SOURCE_DIR}/src/core/permissions.cpp"
          "${PROJECT_SOURCE_DIR}/src/core/url.cpp"
          "${CMAKE_BINARY_DIR}/generated/permissions.cpp"
  DEPENDS "${PROJECT_SOURCE_DIR}/src/core/permissions.h")

# The local-content lookup: arbitrary request paths, malformed escapes among them.
qv_fuzz_target(local_content RUNS 200000 MAX_LEN 4096
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/local_content_fuzz.cpp"
          "${PROJECT_SOURCE_DIR}/src/core/local_content.cpp"
  DEPENDS "${PROJECT_SOURCE_DIR}/src/core/local_content.h" "${PROJECT_SOURCE_DIR}/src/core/assets.h")
