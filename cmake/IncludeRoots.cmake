# Include roots: a target's include path holds only the folders it may use, so an include of a
# header above its layer finds nothing, however it is spelt ("tasks/broker.h", "#  include", a
# macro naming it). Each target gets a folder of the build, include-roots/<target>, holding links
# to those folders under their own names (src/<library>, tests/<folder>); its include path is that
# folder's src/ and tests/. A target sees the folders it is given and everything the tavro
# targets it links see: a library itself and the libraries below it.
#
# What a source reaches by a path of its own ("../tasks/broker.h" is found beside the including
# file, not on the include path) the compiler still reads: the layers check (tests/run/layers.sh)
# reads every header each target's objects were compiled from out of the build's dependency log,
# and fails on one outside the folders the target sees. tavro_write_sees() writes those folders
# for it, include-roots/sees.txt: a target and its folders, one target a line.

set(TAVRO_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
file(REMOVE_RECURSE ${TAVRO_INCLUDE_ROOTS})
set_property(GLOBAL PROPERTY tavro_sees_targets "")

# tavro_sees(TARGET [FOLDERS folder...]): TARGET sees FOLDERS (relative to the source folder; a
# source file alone, such as src/main.cpp, names what the target compiles there) and what the
# tavro targets it links see. Call it after target_link_libraries.
function(tavro_sees target)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set(seen ${ARG_FOLDERS})
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface_links)
    get_property(known GLOBAL PROPERTY tavro_sees_${link} SET)
    if(known)
      get_property(more GLOBAL PROPERTY tavro_sees_${link})
      list(APPEND seen ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES seen)
  set_property(GLOBAL PROPERTY tavro_sees_${target} "${seen}")
  set_property(GLOBAL APPEND PROPERTY tavro_sees_targets ${target})

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set(root ${TAVRO_INCLUDE_ROOTS}/${target})
  set(paths "")
  foreach(folder IN LISTS seen)
    # A link for each top folder of src/ and tests/ seen (tests/support for tests/support/data):
    # the layers check holds a target to the folders themselves.
    string(REGEX MATCH "^(src|tests)/[^/]+" top "${folder}")
    if(top AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${top} AND NOT EXISTS ${root}/${top})
      get_filename_component(parent ${root}/${top} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${top} ${root}/${top} SYMBOLIC)
      list(APPEND paths ${parent})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES paths)
  list(SORT paths)  # src/ before tests/: a test finds a library's header before a test folder's
  target_include_directories(${target} PRIVATE ${paths})
endfunction()

# Writes include-roots/sees.txt for the layers check; call it once every target is defined.
function(tavro_write_sees)
  get_property(targets GLOBAL PROPERTY tavro_sees_targets)
  set(text "")
  foreach(target IN LISTS targets)
    get_property(seen GLOBAL PROPERTY tavro_sees_${target})
    list(JOIN seen " " line)
    string(APPEND text "${target} ${line}\n")
  endforeach()
  file(WRITE ${TAVRO_INCLUDE_ROOTS}/sees.txt "${text}")
endfunction()

# Fails the configure on a C++ source of FOLDERS (relative to the source folder, searched through
# all their subfolders) that no target of the DIRECTORIES builds: a source in a folder no glob
# takes would otherwise go unbuilt and unchecked.
function(tavro_require_built)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DIRECTORIES" ${ARGN})
  set(built "")
  foreach(dir IN LISTS ARG_DIRECTORIES)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
        list(APPEND built ${source})
      endforeach()
    endforeach()
  endforeach()
  set(unbuilt "")
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    foreach(source IN LISTS found)
      if(NOT source IN_LIST built)
        file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
        list(APPEND unbuilt ${name})
      endif()
    endforeach()
  endforeach()
  if(unbuilt)
    list(JOIN unbuilt "\n  " names)
    message(FATAL_ERROR "No target builds these sources (a folder no glob takes? add them to a target):\n  ${names}")
  endif()
endfunction()
