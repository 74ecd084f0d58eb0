# libdelvaro: the scan for other programs, behind include/delvaro/delvaro.h. The scan's own code is
# linked into it whole and stays private; only what the header declares is exported.
add_library(delvaro_api OBJECT ${CMAKE_SOURCE_DIR}/src/lib/delvaro.cpp)
target_include_directories(delvaro_api PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
target_link_libraries(delvaro_api PRIVATE delvaro_objects)

add_library(delvaro SHARED $<TARGET_OBJECTS:delvaro_api>)
add_library(Delvaro::delvaro ALIAS delvaro)
target_include_directories(delvaro PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(delvaro INTERFACE cxx_std_20)
target_link_libraries(delvaro PRIVATE delvaro_objects delvaro_file_services)
# The library is the core without the full-screen front: a symbol of the front left in the core
# fails this link rather than a program that loads the library. (A sanitized build leaves the
# sanitizers' own symbols to the program.)
if(NOT DELVARO_SANITIZE)
  target_link_options(delvaro PRIVATE LINKER:--no-undefined)
endif()
# The library's interface version, apart from the program's: raised whenever a public type's
# layout changes (3: ScanOptions on FindFilter and ScanMode, Find's inside; 4: Find's identity,
# the depth and caps, Find's within), so that a program built against an older header does not
# load this one.
set(DELVARO_SOVERSION 4)
set_target_properties(delvaro PROPERTIES VERSION ${DELVARO_SOVERSION}.${PROJECT_VERSION}
  SOVERSION ${DELVARO_SOVERSION} EXPORT_NAME delvaro)

install(TARGETS delvaro EXPORT DelvaroTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/delvaro DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

include(CMakePackageConfigHelpers)
set(DELVARO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Delvaro)
install(EXPORT DelvaroTargets NAMESPACE Delvaro:: DESTINATION ${DELVARO_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/DelvaroConfig.cmake.in
  ${CMAKE_BINARY_DIR}/DelvaroConfig.cmake INSTALL_DESTINATION ${DELVARO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/DelvaroConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/DelvaroConfig.cmake ${CMAKE_BINARY_DIR}/DelvaroConfigVersion.cmake
  DESTINATION ${DELVARO_CMAKE_DIR})

# The prefix is found from where the file lies, so that an install with --prefix or DESTDIR
# points at itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DELVARO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH DELVARO_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" DELVARO_PC_UP "${DELVARO_PC_UP}")
  set(DELVARO_PC_PREFIX "\${pcfiledir}/${DELVARO_PC_UP}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/delvaro.pc.in ${CMAKE_BINARY_DIR}/delvaro.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/delvaro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
