# Script (cmake -P): writes OUT, a C++ source holding the world files of DIR (worlds/*.toml) as
# texts, so that quibbit-sim offers them by name without reading anything from disk.
file(GLOB _files RELATIVE ${DIR} ${DIR}/*.toml)
list(SORT _files)
set(_arrays "")
set(_entries "")
set(_n 0)
foreach(_file IN LISTS _files)
  get_filename_component(_name ${_file} NAME_WE)
  file(READ ${DIR}/${_file} _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _arrays "constexpr char kWorld${_n}[] = {${_bytes} 0};\n")
  string(APPEND _entries "    {\"${_name}\", {kWorld${_n}, ${_size}}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from worlds/ by cmake/VantleEmbedWorlds.cmake; do not edit.
#include \"sim/world/world_file_embedded.hpp\"

namespace vantle::sim {
namespace {
${_arrays}
}  // namespace

std::span<const WorldFileEmbedded> world_file_embedded() {
  static constexpr WorldFileEmbedded kWorlds[] = {
${_entries}  };
  return kWorlds;
}

}  // namespace vantle::sim
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
