# Compiles files into a target as qv::<NAME> string views, byte for byte. Included, it defines
# qv_embed(); run as a script by the build (cmake -DIN=file -DOUT=file.cpp -DNAME=kName -P
# Embed.cmake), it writes one generated source. One file for both, so no two names differ only in
# case (a checkout on a case-insensitive file system would lose one).

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUT}.tmp" "// Generated from ${IN}. Do not edit.
#include <string_view>

namespace qv {
namespace {
const unsigned char kData[${size} + 1] = {
${bytes}0};
}  // namespace
extern const std::string_view ${NAME};
const std::string_view ${NAME}(reinterpret_cast<const char*>(kData), ${size});
}  // namespace qv
")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(QV_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# qv_embed(<target> <NAME> <file>): compiles <file> into <target> as qv::<NAME>.
function(qv_embed target name file)
  set(out "${CMAKE_BINARY_DIR}/generated/embed_${name}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${file} -DOUT=${out} -DNAME=${name} -P "${QV_EMBED_SCRIPT}"
    DEPENDS "${file}" "${QV_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
