# The decoders that verify finds, each optional: a build without any of them still verifies
# MIDI with its own walk, and DELVARO_VERIFY=OFF leaves verification out altogether.
option(DELVARO_VERIFY "Verify finds with their formats' decoders, where they are installed" ON)

# Links the decoder's pkg-config modules and defines the name the sources test, when all are found.
function(delvaro_decoder definition)
  pkg_check_modules(${definition} QUIET IMPORTED_TARGET ${ARGN})
  if(${definition}_FOUND)
    target_link_libraries(delvaro_objects PUBLIC PkgConfig::${definition})
    target_compile_definitions(delvaro_objects PUBLIC ${definition})
    message(STATUS "Verifying finds with ${ARGN}")
  endif()
endfunction()

if(DELVARO_VERIFY)
  target_compile_definitions(delvaro_objects PUBLIC DELVARO_HAVE_MIDI_WALK)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    delvaro_decoder(DELVARO_HAVE_OPENMPT libopenmpt)
    delvaro_decoder(DELVARO_HAVE_XMP libxmp)
    delvaro_decoder(DELVARO_HAVE_SNDFILE sndfile)
    delvaro_decoder(DELVARO_HAVE_PNG libpng)
    delvaro_decoder(DELVARO_HAVE_GIF libgif)
    delvaro_decoder(DELVARO_HAVE_JPEG libjpeg)
    delvaro_decoder(DELVARO_HAVE_VORBIS ogg vorbis)
  endif()
endif()
