# cmake -DIN=file -DOUT=file.cpp -DNAME=kName -P embed.cmake
# Writes the file's bytes as a qv::NAME string_view, byte for byte.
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
