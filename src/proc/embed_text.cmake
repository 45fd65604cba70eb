# Writes a C++ source that holds one file's bytes, exactly, as a std::string_view.
#   cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DHEADER=<include> -DNAME=<qualified name> -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\nnamespace {\nconstexpr unsigned char kBytes[] = {\n${bytes}};\n}  // namespace\n\nconst std::string_view ${NAME}(reinterpret_cast<const char*>(kBytes), sizeof kBytes);\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
