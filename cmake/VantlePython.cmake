# Finds Python 3 and pybind11 for the Python module (python/) and its tests (tests/python/).
# Debian's interpreter is preferred where it exists, since its packages (pybind11, pytest) are
# the ones installed for it; -DPython3_EXECUTABLE=... chooses another.
set(VANTLE_PYTHON_FOUND OFF)
# Under ThreadSanitizer the module is left out: an uninstrumented interpreter cannot host it.
if(VANTLE_BUILD_PYTHON AND NOT VANTLE_SANITIZE MATCHES "thread")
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
    # quibbit-sim -- lesson.py runs the script with the interpreter the module is built for.
    if(TARGET vantle_sim)
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/sim/program/sim_program.cpp APPEND PROPERTY
        COMPILE_DEFINITIONS "VANTLE_SIM_PYTHON=\"${Python3_EXECUTABLE}\"")
    endif()
  else()
    message(STATUS "vantle: Python module left out (needs Python 3 development files and pybind11)")
  endif()
endif()

# The module's tests: pytest with the same interpreter, against the built module and simulator.
# The unit tests need no simulator; the simulator's announce their robots in the shared folder
# like the end-to-end runs, so they take the same lock and label. Under AddressSanitizer the interpreter
# gets the sanitizer's runtime first (Python itself is not built with it, and leaks by design).
if(VANTLE_PYTHON_FOUND AND VANTLE_BUILD_TESTS AND TARGET quibbit-sim)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest"
    RESULT_VARIABLE _vantle_pytest_missing OUTPUT_QUIET ERROR_QUIET)
  set(_vantle_python_test_env
    VANTLE_BUILD_DIR=${PROJECT_BINARY_DIR} VANTLE_CMAKE=${CMAKE_COMMAND} PYTHONDONTWRITEBYTECODE=1)
  if(VANTLE_SANITIZE MATCHES "address")
    # The C++ runtime too, or the sanitizer cannot find the real __cxa_throw of the module.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE _vantle_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
      OUTPUT_VARIABLE _vantle_cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND _vantle_python_test_env "LD_PRELOAD=${_vantle_asan_runtime} ${_vantle_cxx_runtime}"
      ASAN_OPTIONS=detect_leaks=0)
  endif()
  if(_vantle_pytest_missing)
    message(STATUS "vantle: Python tests left out (pytest not found for ${Python3_EXECUTABLE})")
  else()
    set(_vantle_pytest ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider)
    set(_dir ${PROJECT_SOURCE_DIR}/tests/python)
    add_test(NAME python.module COMMAND ${_vantle_pytest} ${_dir}/test_completeness.py
      ${_dir}/test_arguments.py ${_dir}/test_callables.py ${_dir}/test_import.py
      ${_dir}/test_notices.py)
    add_test(NAME python.simulator COMMAND ${_vantle_pytest} ${_dir}/test_simulator.py)
    set_tests_properties(python.module python.simulator PROPERTIES LABELS python TIMEOUT 300
      ENVIRONMENT "${_vantle_python_test_env}")
    # A notebook in a Jupyter kernel (Debian's python3-nbclient and python3-ipykernel).
    add_test(NAME python.notebook COMMAND ${_vantle_pytest} ${_dir}/test_notebook.py)
    set_tests_properties(python.notebook PROPERTIES TIMEOUT 300
      ENVIRONMENT "${_vantle_python_test_env}")
    # Runs programs end to end like the e2e suite, and like it is left to the plain build.
    set_tests_properties(python.simulator PROPERTIES LABELS "python;e2e"
      RESOURCE_LOCK vantle_announcements)
    set_tests_properties(python.notebook PROPERTIES LABELS "python;notebook;e2e"
      RESOURCE_LOCK vantle_announcements)
  endif()
endif()
