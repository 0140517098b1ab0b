# Writes INPUT as a C++ byte array into OUTPUT.
file(READ ${INPUT} HEX HEX)
string(LENGTH "${HEX}" HEXLEN)
math(EXPR LEN "${HEXLEN} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" BYTES "${BYTES}")
file(WRITE ${OUTPUT} "// Generated from config.xml at build time.\n#include <cstddef>\nnamespace qvl::resources {\nextern const unsigned char kConfigXml[];\nextern const std::size_t kConfigXmlSize;\nconst unsigned char kConfigXml[] = {\n${BYTES}0x00};\nconst std::size_t kConfigXmlSize = ${LEN};\n}\n")
