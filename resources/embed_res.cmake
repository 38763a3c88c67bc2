# Writes the bytes of a .res file as the host module's resource image.
# Usage: cmake -DIN=file.res -DOUT=file.cpp -P embed_res.cmake
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n\n"
  "extern \"C\" {\nextern const unsigned char kv_module_res[];\nextern const size_t kv_module_res_size;\n"
  "alignas(4) const unsigned char kv_module_res[] = {\n${_bytes}};\n"
  "const size_t kv_module_res_size = ${_size};\n}\n")
