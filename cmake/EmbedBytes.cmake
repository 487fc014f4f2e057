# cmake -DIN=file -DOUT=file.c -DNAME=symbol -P EmbedBytes.cmake
# Writes a C file that defines `const unsigned char NAME[]` holding IN's bytes and
# `const size_t NAME_size`.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "EmbedBytes: ${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
# 16 bytes a line.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp"
  "// Made by cmake/EmbedBytes.cmake.\n"
  "#include <stddef.h>\n"
  "const unsigned char ${NAME}[] = {\n${body}\n};\n"
  "const size_t ${NAME}_size = sizeof ${NAME};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
