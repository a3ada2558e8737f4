# The world files of worlds/ built into a C++ source (cmake/VantleEmbedWorlds.cmake), and where
# toml++ (Debian's libtomlplusplus-dev, used as headers only) is found; a cross build takes the
# host's headers through a folder that holds nothing else.
function(vantle_embed_worlds out_var)
  set(_dir ${PROJECT_SOURCE_DIR}/worlds)
  file(GLOB _files CONFIGURE_DEPENDS ${_dir}/*.toml)
  set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/world_file_embedded.cpp)
  set(${out_var} ${_cpp} PARENT_SCOPE)
  # One rule per folder, however many targets take the source.
  get_directory_property(_done VANTLE_WORLDS_EMBEDDED)
  if(_done)
    return()
  endif()
  set_directory_properties(PROPERTIES VANTLE_WORLDS_EMBEDDED ON)
  add_custom_command(OUTPUT ${_cpp}
    COMMAND ${CMAKE_COMMAND} -DDIR=${_dir} -DOUT=${_cpp}
      -P ${PROJECT_SOURCE_DIR}/cmake/VantleEmbedWorlds.cmake
    DEPENDS ${_files} ${PROJECT_SOURCE_DIR}/cmake/VantleEmbedWorlds.cmake
    COMMENT "Building the worlds into the simulator")
endfunction()

function(vantle_use_toml target)
  if(CMAKE_CROSSCOMPILING)
    set(VANTLE_HOST_TOML_DIR /usr/include/toml++ CACHE PATH "toml++ headers for cross builds")
    set(_toml_dir ${PROJECT_BINARY_DIR}/toml-include)
    file(MAKE_DIRECTORY ${_toml_dir})
    file(CREATE_LINK ${VANTLE_HOST_TOML_DIR} ${_toml_dir}/toml++ SYMBOLIC)
    target_include_directories(${target} SYSTEM PRIVATE ${_toml_dir})
  else()
    find_path(VANTLE_TOML_INCLUDE toml++/toml.h)
    if(NOT VANTLE_TOML_INCLUDE)
      message(FATAL_ERROR "toml++ not found: install libtomlplusplus-dev (scripts/deps.sh)")
    endif()
    target_include_directories(${target} SYSTEM PRIVATE ${VANTLE_TOML_INCLUDE})
  endif()
endfunction()
