# Simulator, examples, tools, tests and benchmarks. Each folder is globbed so that
# adding a file needs no edit here.
#
# Portability is marked by place and name, never by a list: a source in a posix/ folder or named
# *_posix.cpp is built only where POSIX is, one in a windows/ folder or named *_win32.cpp only on
# Windows; every other source is portable. Paths are taken relative to the project, so where the
# checkout lives does not matter.
function(vantle_keep_platform_sources var)
  set(_kept)
  foreach(_src IN LISTS ${var})
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_src})
    if(WIN32)
      set(_other "(^|/)posix/|_posix\\.cpp$")
    else()
      set(_other "(^|/)windows/|_win32\\.cpp$")
    endif()
    if(NOT _rel MATCHES "${_other}")
      list(APPEND _kept ${_src})
    endif()
  endforeach()
  set(${var} ${_kept} PARENT_SCOPE)
endfunction()

if(VANTLE_BUILD_SIM OR VANTLE_BUILD_TESTS)
  # The simulator's rooms (world, bridge, render, program) with their posix/ and windows/ parts.
  file(GLOB_RECURSE VANTLE_SIM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/*.cpp)
  list(FILTER VANTLE_SIM_SOURCES EXCLUDE REGEX "/quibbit_sim_main\\.cpp$")
  vantle_keep_platform_sources(VANTLE_SIM_SOURCES)
  if(VANTLE_SIM_SOURCES)
    add_library(vantle_sim STATIC ${VANTLE_SIM_SOURCES})
    target_include_directories(vantle_sim PUBLIC ${PROJECT_SOURCE_DIR})
    # The library's version header alone (<vantle/version.hpp>), for --version.
    target_include_directories(vantle_sim PRIVATE ${PROJECT_BINARY_DIR}/include)
    target_compile_options(vantle_sim PRIVATE ${VANTLE_WARNINGS})
    target_link_libraries(vantle_sim PUBLIC Threads::Threads)
    # The live page (--view): its files built into the simulator, served over Boost.Beast and
    # Boost.Asio, which are headers only (Debian's libboost-dev). A cross build takes the same
    # headers from the host through a folder that holds nothing else.
    set(_page_dir ${PROJECT_SOURCE_DIR}/sim/view/page)
    file(GLOB _page_files CONFIGURE_DEPENDS ${_page_dir}/*)
    set(_page_cpp ${PROJECT_BINARY_DIR}/generated/view_page_files.cpp)
    add_custom_command(OUTPUT ${_page_cpp}
      COMMAND ${CMAKE_COMMAND} -DDIR=${_page_dir} -DOUT=${_page_cpp}
        -P ${PROJECT_SOURCE_DIR}/cmake/VantleEmbedPage.cmake
      DEPENDS ${_page_files} ${PROJECT_SOURCE_DIR}/cmake/VantleEmbedPage.cmake
      COMMENT "Building the live page into the simulator")
    target_sources(vantle_sim PRIVATE ${_page_cpp})
    # The named worlds, read from their files built in; toml++ reads them and any other.
    vantle_embed_worlds(_worlds_cpp)
    target_sources(vantle_sim PRIVATE ${_worlds_cpp})
    vantle_use_toml(vantle_sim)
    if(CMAKE_CROSSCOMPILING)
      set(VANTLE_HOST_BOOST_DIR /usr/include/boost CACHE PATH "Boost headers for cross builds")
      set(_boost_dir ${PROJECT_BINARY_DIR}/boost-include)
      file(MAKE_DIRECTORY ${_boost_dir})
      file(CREATE_LINK ${VANTLE_HOST_BOOST_DIR} ${_boost_dir}/boost SYMBOLIC)
      target_include_directories(vantle_sim SYSTEM PUBLIC ${_boost_dir})
    else()
      find_path(VANTLE_BOOST_INCLUDE boost/beast/websocket.hpp)
      if(NOT VANTLE_BOOST_INCLUDE)
        message(FATAL_ERROR "Boost.Beast not found: install libboost-dev (scripts/deps.sh)")
      endif()
      target_include_directories(vantle_sim SYSTEM PUBLIC ${VANTLE_BOOST_INCLUDE})
    endif()
    if(WIN32)
      target_link_libraries(vantle_sim PUBLIC ws2_32 mswsock)
    endif()
    add_executable(quibbit-sim ${PROJECT_SOURCE_DIR}/sim/program/quibbit_sim_main.cpp)
    target_compile_options(quibbit-sim PRIVATE ${VANTLE_WARNINGS})
    target_link_libraries(quibbit-sim PRIVATE vantle_sim)
  endif()
endif()

# examples/examples.cpp holds main and every example; the other files in examples/ support them
# (keyboard input). run-example compiles the same examples without their main.
if(VANTLE_BUILD_EXAMPLES)
  file(GLOB VANTLE_EXAMPLE_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.cpp)
  list(FILTER VANTLE_EXAMPLE_SUPPORT EXCLUDE REGEX "/examples\\.cpp$")
  vantle_keep_platform_sources(VANTLE_EXAMPLE_SUPPORT)
  add_executable(examples ${PROJECT_SOURCE_DIR}/examples/examples.cpp ${VANTLE_EXAMPLE_SUPPORT})
  target_compile_options(examples PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(examples PRIVATE vantle)
  file(GLOB VANTLE_TOOL_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.cpp)
  list(FILTER VANTLE_TOOL_SUPPORT EXCLUDE REGEX "/run_example\\.cpp$")
  vantle_keep_platform_sources(VANTLE_TOOL_SUPPORT)
  add_executable(run-example ${PROJECT_SOURCE_DIR}/tools/run_example.cpp ${VANTLE_TOOL_SUPPORT}
    ${PROJECT_SOURCE_DIR}/examples/examples.cpp ${VANTLE_EXAMPLE_SUPPORT})
  target_compile_definitions(run-example PRIVATE VANTLE_EXAMPLES_NO_MAIN)
  target_include_directories(run-example PRIVATE ${PROJECT_SOURCE_DIR}/examples)
  target_compile_options(run-example PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(run-example PRIVATE vantle)
endif()

# The test-support kit (tests/support): pseudo-terminals, child processes, test robots and device
# shapes, shared by every suite and by the benchmarks.
if(VANTLE_BUILD_TESTS OR VANTLE_BUILD_BENCH)
  file(GLOB VANTLE_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/posix/*.cpp)
  vantle_keep_platform_sources(VANTLE_TEST_SUPPORT_SOURCES)
  add_library(vantle_test_support STATIC ${VANTLE_TEST_SUPPORT_SOURCES})
  target_include_directories(vantle_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(vantle_test_support PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(vantle_test_support PUBLIC vantle_internal Threads::Threads)
endif()

if(VANTLE_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING AND NOT TARGET GTest::gtest)
    # No GoogleTest is installed for the target system: build Debian's sources with ours.
    set(VANTLE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VANTLE_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  # Under an emulator (wine) the test lists are read when ctest runs, not while building.
  set(VANTLE_DISCOVERY_MODE POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(VANTLE_DISCOVERY_MODE PRE_TEST)
  endif()
  enable_testing()
  # Under wine the Windows suite gets two joined COM ports, made before and removed after it.
  if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(VANTLE_WINE_COM_PAIR "COM41,COM42")
    set(_pair_state ${PROJECT_BINARY_DIR}/com-pair)
    foreach(_step IN ITEMS start stop)
      add_test(NAME windows.com_pair.${_step}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/com_pair.sh ${_step} ${_pair_state} COM41 COM42)
      set_tests_properties(windows.com_pair.${_step} PROPERTIES LABELS windows TIMEOUT 60
        ENVIRONMENT "VANTLE_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
    endforeach()
    set_tests_properties(windows.com_pair.start PROPERTIES FIXTURES_SETUP vantle_com_pair)
    set_tests_properties(windows.com_pair.stop PROPERTIES FIXTURES_CLEANUP vantle_com_pair)
    # The Windows programs end to end, against robots of a native quibbit-sim built beside.
    set(VANTLE_WINE_E2E_SIM "" CACHE FILEPATH "Native quibbit-sim for the end-to-end runs under wine")
    if(VANTLE_WINE_E2E_SIM AND TARGET examples AND TARGET run-example)
      foreach(_run IN ITEMS examples siren move_on_board multiple_basic_movement
                            keyboard_controller)
        add_test(NAME windows.e2e.${_run}
          COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/e2e_wine.sh ${VANTLE_WINE_E2E_SIM}
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${_run})
        # The runs announce simulated ports like the native ones, and they come after the COM
        # pair is gone, since a program probes every COM port listed.
        set_tests_properties(windows.e2e.${_run} PROPERTIES LABELS "e2e;windows" TIMEOUT 300
          RESOURCE_LOCK "vantle_announcements;vantle_com_pair" DEPENDS windows.com_pair.stop
          ENVIRONMENT "VANTLE_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
      endforeach()
    endif()
  endif()
  # The Windows simulator end to end: quibbit-sim.exe with its robots on named pipes, running the
  # Windows programs. Its pipes are announced in the prefix's own folder, not where the native
  # runs announce; the programs still list every COM port, so these too come after the pair.
  if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING_EMULATOR
     AND TARGET quibbit-sim AND TARGET examples AND TARGET run-example)
    foreach(_run IN ITEMS examples move_on_board multiple_basic_movement interrupt
                          interrupt_alone)
      add_test(NAME windows.sim_e2e.${_run}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/sim_e2e_wine.sh
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${_run})
      set_tests_properties(windows.sim_e2e.${_run} PROPERTIES LABELS "e2e;windows" TIMEOUT 300
        RESOURCE_LOCK "vantle_announcements;vantle_com_pair" DEPENDS windows.com_pair.stop
        ENVIRONMENT "VANTLE_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
    endforeach()
  endif()
  # The live page in a real headless browser (Debian's chromium through chromedriver, driven from
  # Debian's own Python with selenium). They run the real programs, announcing robots like the
  # end-to-end runs, and save a screenshot each under view-screens/.
  find_program(VANTLE_CHROMIUM chromium)
  find_program(VANTLE_CHROMEDRIVER chromedriver)
  set(VANTLE_BROWSER_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with selenium, for the browser tests")
  if(VANTLE_CHROMIUM AND VANTLE_CHROMEDRIVER AND EXISTS ${VANTLE_BROWSER_PYTHON}
     AND TARGET quibbit-sim AND TARGET run-example AND CMAKE_HOST_UNIX)
    set(_view_test ${PROJECT_SOURCE_DIR}/tests/view/view_browser_test.py)
    set(_view_cases)
    set(_view_wine)
    if(NOT WIN32)
      set(_view_cases move_on_board challenge multiple leds hand_detector security frozen_viewer)
    elseif(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      set(_view_cases wine)
      set(_view_wine --wine ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    foreach(_case IN LISTS _view_cases)
      add_test(NAME view.browser.${_case}
        COMMAND ${VANTLE_BROWSER_PYTHON} ${_view_test} ${_case} --bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
          --out ${PROJECT_BINARY_DIR}/view-screens ${_view_wine})
      set_tests_properties(view.browser.${_case} PROPERTIES LABELS "e2e;browser" TIMEOUT 180
        RESOURCE_LOCK vantle_announcements)
    endforeach()
    if(WIN32)
      set_tests_properties(view.browser.wine PROPERTIES
        RESOURCE_LOCK "vantle_announcements;vantle_com_pair" DEPENDS windows.com_pair.stop)
    endif()
  elseif(NOT WIN32)
    message(WARNING "The live page's browser tests need chromium, chromium-driver and "
      "python3-selenium (scripts/deps.sh installs them); they are left out")
  endif()
  file(GLOB VANTLE_TEST_DIRS LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/*)
  foreach(_dir IN LISTS VANTLE_TEST_DIRS)
    get_filename_component(_name ${_dir} NAME)
    if(NOT IS_DIRECTORY ${_dir} OR _name STREQUAL "support")
      continue()
    endif()
    # A suite's POSIX-only files live in its posix/ subfolder; a suite named windows is Windows'.
    file(GLOB _sources CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/posix/*.cpp ${_dir}/windows/*.cpp)
    vantle_keep_platform_sources(_sources)
    if(NOT _sources)
      continue()
    endif()
    set(_target tests_${_name})
    add_executable(${_target} ${_sources})
    target_compile_options(${_target} PRIVATE ${VANTLE_WARNINGS})
    target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${_target} PRIVATE vantle vantle_test_support GTest::gtest
      GTest::gtest_main Threads::Threads)
    if(TARGET vantle_sim)
      target_link_libraries(${_target} PRIVATE vantle_sim)
    endif()
    if(_name STREQUAL "examples")
      # The examples' platform support (the key reader) is tested with them.
      file(GLOB _support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.cpp)
      list(FILTER _support EXCLUDE REGEX "/examples\\.cpp$")
      vantle_keep_platform_sources(_support)
      target_sources(${_target} PRIVATE ${_support})
      target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR})
    endif()
    set(_props TIMEOUT 300)
    if(_name STREQUAL "e2e")
      list(APPEND _props LABELS e2e RESOURCE_LOCK vantle_announcements)
    else()
      list(APPEND _props LABELS ${_name})
    endif()
    if(_name STREQUAL "windows" AND VANTLE_WINE_COM_PAIR)
      list(APPEND _props FIXTURES_REQUIRED vantle_com_pair RESOURCE_LOCK vantle_com_pair
        ENVIRONMENT "VANTLE_TEST_COM_PAIR=${VANTLE_WINE_COM_PAIR}")
    endif()
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${VANTLE_DISCOVERY_MODE}
      PROPERTIES ${_props})
  endforeach()
  # Small programs the end-to-end suite runs beside the examples (in build/bin, not installed).
  if(TARGET tests_e2e AND NOT WIN32)
    file(GLOB _programs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/posix/programs/*.cpp)
    foreach(_program IN LISTS _programs)
      get_filename_component(_name ${_program} NAME_WE)
      string(REPLACE "_" "-" _name "e2e-${_name}")
      add_executable(${_name} ${_program})
      target_compile_options(${_name} PRIVATE ${VANTLE_WARNINGS})
      target_link_libraries(${_name} PRIVATE vantle Threads::Threads)
      add_dependencies(tests_e2e ${_name})
    endforeach()
  endif()
  # Under wine the console key reader works only in a program started from a terminal: run the
  # key reader's tests once more inside one, where they must not be skipped.
  find_program(VANTLE_SCRIPT_COMMAND script)
  if(TARGET tests_examples AND WIN32 AND CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING_EMULATOR
     AND VANTLE_SCRIPT_COMMAND)
    add_test(NAME windows.getch_key_in_a_terminal
      COMMAND ${VANTLE_SCRIPT_COMMAND} -qec
        "${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tests_examples> --gtest_filter=GetchKey*"
        /dev/null)
    set_tests_properties(windows.getch_key_in_a_terminal PROPERTIES LABELS "windows;examples"
      TIMEOUT 120 ENVIRONMENT VANTLE_TEST_REQUIRE_CONSOLE=1)
  endif()
  # A consumer project built against the installed tree, and one that adds this source tree as a
  # subdirectory (skipped under sanitizers, whose runtime the consumer would not link).
  if(NOT VANTLE_SANITIZE AND NOT WIN32)
    add_test(NAME install.consumer
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/consumer_test.sh ${PROJECT_BINARY_DIR})
    add_test(NAME install.subproject
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/subproject_test.sh ${PROJECT_SOURCE_DIR})
    set_tests_properties(install.consumer install.subproject PROPERTIES LABELS install TIMEOUT 600)
    # The README's and docs' commands, run as written against this build and its programs.
    find_program(VANTLE_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
    if(VANTLE_PYTHON3 AND TARGET quibbit-sim AND TARGET run-example)
      add_test(NAME install.docs_commands
        COMMAND ${VANTLE_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/docs/doc_commands_test.py
          ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
      set_tests_properties(install.docs_commands PROPERTIES LABELS "install;e2e" TIMEOUT 600
        RESOURCE_LOCK vantle_announcements)
    endif()
  endif()
endif()

if(VANTLE_BUILD_BENCH)
  find_package(benchmark QUIET)
  file(GLOB VANTLE_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  if(benchmark_FOUND)
    foreach(_src IN LISTS VANTLE_BENCH_SOURCES)
      get_filename_component(_name ${_src} NAME_WE)
      string(REPLACE "_" "-" _name ${_name})
      add_executable(bench-${_name} ${_src})
      target_compile_options(bench-${_name} PRIVATE ${VANTLE_WARNINGS})
      target_link_libraries(bench-${_name} PRIVATE vantle vantle_test_support benchmark::benchmark
        Threads::Threads)
      if(TARGET vantle_sim)
        target_link_libraries(bench-${_name} PRIVATE vantle_sim)
      endif()
    endforeach()
  endif()
endif()
