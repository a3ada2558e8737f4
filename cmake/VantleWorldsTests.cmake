# quibbit-sim end to end with world files, traces and challenges, read back with Python's own
# json and csv readers. With the Python module built, its example runs there too.
if(VANTLE_BUILD_TESTS AND TARGET quibbit-sim AND TARGET run-example AND CMAKE_HOST_UNIX
   AND NOT CMAKE_CROSSCOMPILING)
  find_program(VANTLE_WORLDS_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(VANTLE_WORLDS_PYTHON3)
    set(_vantle_worlds_python no-python)
    if(VANTLE_PYTHON_FOUND)
      set(_vantle_worlds_python python)
    endif()
    add_test(NAME e2e.worlds
      COMMAND ${VANTLE_WORLDS_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/worlds/worlds_e2e_test.py
        ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${_vantle_worlds_python})
    set_tests_properties(e2e.worlds PROPERTIES LABELS e2e TIMEOUT 600
      RESOURCE_LOCK vantle_announcements)
  endif()
endif()
