# Finds Python 3 and pybind11 for the Python module (python/) and its tests (tests/python/).
# Debian's interpreter is preferred where it exists, since its packages (pybind11, pytest) are
# the ones installed for it; -DPython3_EXECUTABLE=... chooses another.
set(VANTLE_PYTHON_FOUND OFF)
if(VANTLE_BUILD_PYTHON)
  if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter to build for")
  endif()
  find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    set(VANTLE_PYTHON_FOUND ON)
    add_subdirectory(python)
  else()
    message(STATUS "vantle: Python module left out (needs Python 3 development files and pybind11)")
  endif()
endif()
