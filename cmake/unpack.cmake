# zlib, which opens zip members, gzip members and zlib streams; optional: a build without it still
# finds them and says it cannot open them, and DELVARO_UNPACK=OFF leaves it out on purpose.
option(DELVARO_UNPACK "Unpack compressed data with zlib, where it is installed" ON)
if(DELVARO_UNPACK)
  find_package(ZLIB QUIET)
  if(ZLIB_FOUND)
    target_link_libraries(delvaro_objects PUBLIC ZLIB::ZLIB)
    target_compile_definitions(delvaro_objects PUBLIC DELVARO_HAVE_ZLIB)
    message(STATUS "Unpacking compressed data with zlib")
  endif()
endif()
