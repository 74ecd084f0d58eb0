# A picture of the program's screen, in its own font, from a headless scan.
add_executable(screenshot ${CMAKE_SOURCE_DIR}/tools/screenshot.cpp)
target_link_libraries(screenshot PRIVATE delvaro_core)
set_target_properties(screenshot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# `cmake --build <dir> --target screen_picture` remakes docs/screen.png: the demo file's scan at
# its first find question.
set(DELVARO_SCREEN_DIR ${CMAKE_BINARY_DIR}/screen-picture)
file(MAKE_DIRECTORY ${DELVARO_SCREEN_DIR})
add_custom_target(screen_picture
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/docs
  COMMAND $<TARGET_FILE:make_demo> GAME.DAT
  COMMAND $<TARGET_FILE:screenshot> ${CMAKE_SOURCE_DIR}/docs/screen.png GAME.DAT
  WORKING_DIRECTORY ${DELVARO_SCREEN_DIR}
  DEPENDS make_demo screenshot
  VERBATIM)
