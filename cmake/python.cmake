# The Python module `delvaro`, where pybind11 and the interpreter's headers are installed. Built
# from the library's objects, so that it needs no libdelvaro beside it once installed.
option(DELVARO_PYTHON "Build the Python module where pybind11 is installed" ON)
set(DELVARO_PYTHON_MODULE_DIR ${CMAKE_BINARY_DIR}/python CACHE PATH
  "Where the Python module is written")

if(DELVARO_PYTHON)
  # The system's interpreter, which Debian's pybind11, pytest and dask belong to, rather than
  # one a version manager put first on the PATH; -DPython_EXECUTABLE chooses another.
  if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python 3.8 COMPONENTS Interpreter Development.Module QUIET)
  if(Python_FOUND)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 2.6 CONFIG QUIET)
  endif()
endif()

if(DELVARO_PYTHON AND pybind11_FOUND)
  message(STATUS "Building the Python module for ${Python_EXECUTABLE}")
  pybind11_add_module(delvaro_python MODULE ${CMAKE_SOURCE_DIR}/python/delvaro_module.cpp
    $<TARGET_OBJECTS:delvaro_api>)
  target_include_directories(delvaro_python PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(delvaro_python PRIVATE delvaro_objects delvaro_file_services)
  set_target_properties(delvaro_python PROPERTIES OUTPUT_NAME delvaro
    LIBRARY_OUTPUT_DIRECTORY ${DELVARO_PYTHON_MODULE_DIR})
  set(DELVARO_PYTHON_READY TRUE)
else()
  set(DELVARO_PYTHON_READY FALSE)
endif()
