# SPDX-License-Identifier: MIT
# Which of our headers a target can include.
#
# Headers are included by their path from the project root
# ("platform/files.h"), but the project root is on no include path: each
# target sees the headers it is given here and nothing else of the tree. At
# configure time the given headers are linked, one by one, into a folder of
# the build tree under the same path (include/<target>/<scope>/platform/
# files.h), and that folder is the target's include directory. So a library
# exposes its own public folder; what links it sees that folder and the
# folders of the libraries below it, never a higher layer's; a module's
# internal headers stay private to it.
#
# The links point at the sources, so editing a header rebuilds what includes
# it as before; adding or removing a header in a staged folder re-runs the
# configure step (the folder is globbed with CONFIGURE_DEPENDS).

# ostrelle_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>
#                  [FILES <name>...] [EXCEPT <name>...])
#
# Stages the headers of <folder> (a path from the project root, not
# recursive): the FILES named, or every *.h of the folder but those named in
# EXCEPT. PRIVATE headers are for the target's own sources; PUBLIC ones also
# reach what links it; INTERFACE ones only what links it.
function(ostrelle_headers target scope folder)
  cmake_parse_arguments(arg "" "" "FILES;EXCEPT" ${ARGN})
  if(NOT scope MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$")
    message(FATAL_ERROR "ostrelle_headers(${target}): scope must be PUBLIC, PRIVATE or INTERFACE, not ${scope}")
  endif()
  set(source_folder ${PROJECT_SOURCE_DIR}/${folder})
  if(arg_FILES)
    set(names ${arg_FILES})
  else()
    file(GLOB names CONFIGURE_DEPENDS RELATIVE ${source_folder} ${source_folder}/*.h)
  endif()
  # A name that is not there is a mistake here (a renamed internal header
  # would otherwise turn public without anyone noticing).
  foreach(name IN LISTS arg_FILES arg_EXCEPT)
    if(NOT EXISTS ${source_folder}/${name})
      message(FATAL_ERROR "ostrelle_headers(${target}): ${folder}/${name} does not exist")
    endif()
  endforeach()
  if(arg_EXCEPT)
    list(REMOVE_ITEM names ${arg_EXCEPT})
  endif()

  string(TOLOWER ${scope} kind)
  set(root ${CMAKE_BINARY_DIR}/include/${target}/${kind})
  # The first call for a target and scope in this configure run starts from
  # an empty folder, so that a header no longer staged (removed, or made
  # internal) is no longer reachable through a link left from before.
  get_property(started GLOBAL PROPERTY OSTRELLE_HEADERS_${target}_${kind})
  if(NOT started)
    set_property(GLOBAL PROPERTY OSTRELLE_HEADERS_${target}_${kind} TRUE)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
  endif()
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(name IN LISTS names)
    file(CREATE_LINK ${source_folder}/${name} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
endfunction()

# ostrelle_harness_headers(<folder>...)
#
# The headers of the programs around the product (tools, tests, benchmarks,
# fuzz targets), every *.h below the given folders, staged under their path
# from the project root into one folder, which the function returns in
# OSTRELLE_HARNESS_INCLUDE_DIR. These folders include each other's helpers
# ("tests/support/temp_dir.h", "tools/reference-service/dev_pki.h"); the
# product's headers reach them only through the libraries they link.
function(ostrelle_harness_headers)
  set(root ${CMAKE_BINARY_DIR}/include/harness)
  file(REMOVE_RECURSE ${root})
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE names CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    foreach(name IN LISTS names)
      get_filename_component(dir ${root}/${name} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${root}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  set(OSTRELLE_HARNESS_INCLUDE_DIR ${root} PARENT_SCOPE)
endfunction()
