# Writes a C++ source that holds the texts of files as named constants:
#   cmake -DOUT=file.cpp -DNAMES="a;b" -DFILES="x.toml;y.toml" -P EmbedTexts.cmake
# gives `extern const char* const a = R"...(<text of x.toml>)...";` and so on.
set(text "// Made by cmake/EmbedTexts.cmake from the files named; do not edit.\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ ${file} content)
  string(FIND "${content}" ")tavtext\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's delimiter")
  endif()
  string(APPEND text "extern const char* const ${name};\nconst char* const ${name} = R\"tavtext(${content})tavtext\";\n")
endforeach()
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
