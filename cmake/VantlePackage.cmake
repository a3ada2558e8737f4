# Packages made by CPack from an installed tree (scripts/package.sh runs it):
#   Windows (the mingw-w64 build): vantle-<version>-windows-x86_64.zip, programs statically linked
#   Linux: vantle_<version>_<arch>.deb and vantle-<version>-linux-<machine>.tar.gz
set(CPACK_PACKAGE_NAME vantle)
set(CPACK_PACKAGE_VENDOR "vantle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Control library, example programs and simulator for the Quibbit robot")
set(CPACK_PACKAGE_DESCRIPTION
  "vantle drives Quibbit robots through their USB-to-BLE bridge from C++ and
Python programs. It comes with example programs and quibbit-sim, a simulator of
up to ten robots on a board of lines.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vantle-${PROJECT_VERSION}-windows-x86_64")
  # What to do first, at the top of the unpacked folder, in Windows' own line endings.
  file(READ ${PROJECT_SOURCE_DIR}/cmake/first-steps-windows.txt _first_steps)
  string(REPLACE "@VERSION@" "${PROJECT_VERSION}" _first_steps "${_first_steps}")
  string(REPLACE "\n" "\r\n" _first_steps "${_first_steps}")
  file(WRITE ${PROJECT_BINARY_DIR}/FIRST-STEPS.txt "${_first_steps}")
  install(FILES ${PROJECT_BINARY_DIR}/FIRST-STEPS.txt DESTINATION .)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" _system)
  # The archive's name; the Debian package has its own below.
  set(CPACK_PACKAGE_FILE_NAME "vantle-${PROJECT_VERSION}-${_system}")
  find_program(VANTLE_DPKG dpkg)
  if(VANTLE_DPKG)
    execute_process(COMMAND ${VANTLE_DPKG} --print-architecture
      OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    set(_deb_arch amd64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
  set(CPACK_DEBIAN_FILE_NAME "vantle_${PROJECT_VERSION}_${_deb_arch}.deb")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vantle developers <vantle@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The programs need the C and C++ runtimes; a program built against the library needs a
  # compiler, and CMake or pkg-config to find it.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  if(VANTLE_PYTHON_FOUND)
    # The module is built for one Python version.
    math(EXPR _next_minor "${Python3_VERSION_MINOR} + 1")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
      ", python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})"
      ", python3 (<< ${Python3_VERSION_MAJOR}.${_next_minor})")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++, cmake, pkg-config")
  # What Debian asks of every package's documentation folder: the copyright file and a
  # changelog in Debian's format (CHANGELOG.md, installed beside it, tells the details).
  string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${PROJECT_BINARY_DIR}/debian-changelog
    "vantle (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}: see /usr/share/doc/vantle/CHANGELOG.md.\n\n"
    " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${_changelog_date}\n")
  execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian-changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # quibbit-check boxes each run with it where it is installed.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bubblewrap")
endif()
include(CPack)
