# sorvane_layer(TARGET [FOLDER dir] [NAME name])
#
# Gives TARGET an include root of its own that holds one entry: a link named
# NAME (the folder's own name by default) to FOLDER (the current source
# folder by default). Headers are included as "NAME/header.h", found by the
# target itself and by whatever links it. A header of a library that is not
# linked is not on the include path, so a wrong include fails to build.
function(sorvane_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;NAME" "")
  if(NOT arg_FOLDER)
    set(arg_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT arg_NAME)
    get_filename_component(arg_NAME "${arg_FOLDER}" NAME)
  endif()
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${arg_NAME}")
    file(CREATE_LINK "${arg_FOLDER}" "${root}/${arg_NAME}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
