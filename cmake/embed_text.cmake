# Writes a C++ source that defines `const std::string_view NAME` holding the
# bytes of the text file IN, so that the program needs no installed copy.
# Run as: cmake -DIN=<file> -DOUT=<source> -DNAME=<identifier> -P embed_text.cmake
file(READ ${IN} text HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${text}")
# A string literal of hex escapes, cut into lines the compiler joins again.
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){32})" "\\1\"\n    \"" escaped "${escaped}")
file(WRITE ${OUT}.new "// Made by cmake/embed_text.cmake from ${IN}; not to be edited.\n"
                      "#include <string_view>\n"
                      "extern const std::string_view ${NAME};\n"
                      "const std::string_view ${NAME} =\n    \"${escaped}\";\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
