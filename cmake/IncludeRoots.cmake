# Include roots: a target's include path holds only the folders it may use, so an include of a
# header above its layer, or across, finds nothing, however it is spelt ("tasks/broker.h",
# "#  include", a macro naming it). Each such folder has a root of its own in the build,
# include-roots/<folder with - for />, holding one link to the folder under the name an include
# gives it (include-roots/src-mail/mail is src/mail, include-roots/tests-support-data/support/data
# is tests/support/data). A library puts its root on its include path PUBLIC, and CMake carries it
# down its own link graph: a target's include path holds its own roots and those of every library it
# links, directly or through others, and nothing else.
#
# What a source reaches by a path of its own the compiler still reads: "../tasks/broker.h", found
# beside the including file, and "mail/../tasks/broker.h", which the system resolves after following
# the root's link to src/mail. The layers check (tests/run/layers.sh) reads every file each object
# was compiled from out of the build's dependency log and fails on one outside the folders of the
# roots on that object's include path (compile_commands.json) and its own sources, and on a path the
# log records that names no file (the log drops the "..": include-roots/src-mail/tasks/broker.h).

set(TAVRO_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
file(REMOVE_RECURSE ${TAVRO_INCLUDE_ROOTS})

# tavro_include_root(TARGET SCOPE FOLDER...): puts the root of each FOLDER (src/<library>,
# tests/<folder>) on TARGET's include path, PUBLIC, PRIVATE or INTERFACE as target_include_directories
# takes it.
function(tavro_include_root target scope)
  foreach(folder IN LISTS ARGN)
    string(REGEX REPLACE "^(src|tests)/" "" spelt "${folder}")
    if(spelt STREQUAL folder OR NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "tavro_include_root(${target}): ${folder} is no folder of src/ or tests/")
    endif()
    string(REPLACE "/" "-" name ${folder})
    set(root ${TAVRO_INCLUDE_ROOTS}/${name})
    if(NOT EXISTS ${root}/${spelt})
      get_filename_component(parent ${root}/${spelt} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${spelt} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
  endforeach()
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

# Fails the configure on a symbolic link anywhere in FOLDERS (relative to the source folder, all
# their subfolders searched): a link in src/mail/ to src/tasks/, or to one of its headers, would
# let a library include by a name of its own folder what lies above it or beside it, and compile.
# The folders are searched again at every build (CONFIGURE_DEPENDS), so a link made after the
# configure stops the next build with the configure's message.
function(tavro_refuse_links)
  set(links "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE entries CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${folder}/*)
    foreach(entry IN LISTS entries)
      if(IS_SYMLINK ${entry})
        file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${entry})
        file(READ_SYMLINK ${entry} target)
        list(APPEND links "${name} -> ${target}")
      endif()
    endforeach()
  endforeach()
  if(links)
    list(JOIN links "\n  " names)
    message(FATAL_ERROR "Symbolic links in the source folders (a library would include through them what its layer "
                        "does not see; remove each and include the header by its own library's name):\n  ${names}")
  endif()
endfunction()
