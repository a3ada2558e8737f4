# Script (cmake -P): writes OUT, a C++ source holding the live page's files as byte arrays, so
# the simulator serves them without reading anything from disk. DIR is sim/view/page; the page
# is index.html (served at /), the rest are served under their own names.
file(GLOB _files RELATIVE ${DIR} ${DIR}/*)
list(SORT _files)
set(_arrays "")
set(_entries "")
set(_n 0)
foreach(_name IN LISTS _files)
  if(_name MATCHES "\\.html$")
    set(_type "text/html; charset=utf-8")
  elseif(_name MATCHES "\\.css$")
    set(_type "text/css; charset=utf-8")
  elseif(_name MATCHES "\\.js$")
    set(_type "text/javascript; charset=utf-8")
  elseif(_name MATCHES "\\.svg$")
    set(_type "image/svg+xml")
  else()
    continue()
  endif()
  set(_path "/${_name}")
  if(_name STREQUAL "index.html")
    set(_path "/")
  endif()
  file(READ ${DIR}/${_name} _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _arrays "constexpr char kFile${_n}[] = {${_bytes} 0};\n")
  string(APPEND _entries "    {\"${_path}\", \"${_type}\", {kFile${_n}, ${_size}}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from sim/view/page by cmake/VantleEmbedPage.cmake; do not edit.
#include \"sim/view/view_page.hpp\"

namespace vantle::sim {
namespace {
${_arrays}
}  // namespace

std::span<const ViewPageFile> view_page_files() {
  static constexpr ViewPageFile kFiles[] = {
${_entries}  };
  return kFiles;
}

}  // namespace vantle::sim
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
