# quibbit-check: runs a class's programs on a challenge. Built beside quibbit-sim (it runs that
# simulator, found in its own folder), with the simulator's challenge reader and nlohmann-json.

# nlohmann-json (headers only, Debian's nlohmann-json3-dev); a cross build takes the host's headers
# through a folder that holds nothing else.
# SCOPE: PRIVATE (default) or PUBLIC, for a library whose users read its JSON too.
function(vantle_use_json target)
  set(_scope PRIVATE)
  if(ARGN)
    set(_scope ${ARGN})
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(VANTLE_HOST_JSON_DIR /usr/include/nlohmann CACHE PATH "nlohmann-json headers for cross builds")
    set(_json_dir ${PROJECT_BINARY_DIR}/json-include)
    file(MAKE_DIRECTORY ${_json_dir})
    file(CREATE_LINK ${VANTLE_HOST_JSON_DIR} ${_json_dir}/nlohmann SYMBOLIC)
    target_include_directories(${target} SYSTEM ${_scope} ${_json_dir})
  else()
    find_path(VANTLE_JSON_INCLUDE nlohmann/json.hpp)
    if(NOT VANTLE_JSON_INCLUDE)
      message(FATAL_ERROR "nlohmann-json not found: install nlohmann-json3-dev (scripts/deps.sh)")
    endif()
    target_include_directories(${target} SYSTEM ${_scope} ${VANTLE_JSON_INCLUDE})
  endif()
endfunction()

if(TARGET vantle_sim)
  vantle_use_json(vantle_sim PUBLIC)
  file(GLOB VANTLE_CHECK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/quibbit_check/*.cpp)
  vantle_keep_platform_sources(VANTLE_CHECK_SOURCES)
  add_executable(quibbit-check ${VANTLE_CHECK_SOURCES})
  target_compile_options(quibbit-check PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(quibbit-check PRIVATE vantle_sim)
  # The library's version header alone, for --version.
  target_include_directories(quibbit-check PRIVATE ${PROJECT_BINARY_DIR}/include)
  # The interpreter the Python module was built for runs .py submissions, with the module found
  # beside the program: build/python in the build tree, the site-packages path when installed.
  if(VANTLE_PYTHON_FOUND)
    target_compile_definitions(quibbit-check PRIVATE
      VANTLE_CHECK_PYTHON="${Python3_EXECUTABLE}"
      VANTLE_CHECK_PYTHON_INSTALL_DIR="${VANTLE_PYTHON_INSTALL_DIR}")
  endif()
  if(VANTLE_BUILD_TESTS AND CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING AND TARGET run-example
     AND Python3_EXECUTABLE)
    add_test(NAME check.class
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
        ${PROJECT_SOURCE_DIR}/tests/check/test_check.py)
    set_tests_properties(check.class PROPERTIES LABELS e2e TIMEOUT 300
      RESOURCE_LOCK vantle_announcements
      ENVIRONMENT "VANTLE_BUILD_DIR=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()
