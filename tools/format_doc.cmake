# Prints docs/FORMATS.md from the format table; `cmake --build <dir> --target formats_md` writes
# the page in the source tree.
add_executable(format_doc ${CMAKE_SOURCE_DIR}/tools/format_doc.cpp)
target_link_libraries(format_doc PRIVATE delvaro_core)
set_target_properties(format_doc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_custom_target(formats_md
  COMMAND $<TARGET_FILE:format_doc> ${CMAKE_SOURCE_DIR}/docs/FORMATS.md
  DEPENDS format_doc
  VERBATIM)
