# The product is one executable that carries its helper programs and DLLs, and
# its size counts whole (bench/size_report.py prints it, tests/tools checks the
# limit). Everything that goes into it is built with the same size options:
#   vek_small_binary(TARGET)    for a CMake target: the engine's layers, a
#                               carried DLL or program
#   VEK_SIZE_COMPILE_OPTIONS,   for a program built by a custom command (the
#   VEK_SIZE_LINK_OPTIONS,      helper programs of the other processor)
#   VEK_SIZE_SOURCES
#   vek_speed_sources(FILE...)  code whose speed the benchmarks measure keeps -O2
#   vek_carry(NAME FILE [DEPENDS TARGET...])
#                               FILE carried as RCDATA NAME, gzip-compressed;
#                               foundation/CarriedFiles gives it back byte for byte

# Sections per function and per object, so that the linker drops what nothing
# calls; -Os everywhere speed is not measured.
set(VEK_SIZE_COMPILE_OPTIONS -Os -ffunction-sections -fdata-sections)
# -s: data is appended after the image of the engine and of vek.lib, so
# nothing may follow the last section.
set(VEK_SIZE_LINK_OPTIONS -Wl,--gc-sections -s)
set(VEK_SPEED_COMPILE_OPTIONS -O2)
# Linked into every program and DLL: a terminate handler without the demangler.
set(VEK_SIZE_SOURCES ${CMAKE_SOURCE_DIR}/foundation/QuietTerminate.cpp)

function(vek_small_binary target)
  target_compile_options(${target} PRIVATE ${VEK_SIZE_COMPILE_OPTIONS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    target_sources(${target} PRIVATE ${VEK_SIZE_SOURCES})
    target_link_options(${target} PRIVATE ${VEK_SIZE_LINK_OPTIONS})
  endif()
endfunction()

# Source properties count in the folder that makes the target: call this
# where the target is made.
function(vek_speed_sources)
  set(files)
  foreach(f IN LISTS ARGN)
    get_filename_component(f "${f}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    list(APPEND files "${f}")
  endforeach()
  set_source_files_properties(${files} PROPERTIES COMPILE_OPTIONS "${VEK_SPEED_COMPILE_OPTIONS}")
endfunction()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VEK_CARRIED_DIR ${CMAKE_BINARY_DIR}/carried)

# Registers FILE as the engine's RCDATA resource NAME. The resource script
# and the list of what is carried (NAME and source, for the tests) are
# written by vek_write_carried() once every folder has had its say.
function(vek_carry name file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(packed ${VEK_CARRIED_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pack-carried.py ${file} ${packed}
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/tools/pack-carried.py ${arg_DEPENDS}
    COMMENT "Carried file ${name}" VERBATIM)
  add_custom_target(vek_carried_${name} DEPENDS ${packed})
  if(arg_DEPENDS)
    add_dependencies(vek_carried_${name} ${arg_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEK_CARRIED_NAMES ${name})
  set_property(GLOBAL PROPERTY VEK_CARRIED_SOURCE_${name} ${file})
endfunction()

# Writes RC_FILE (included by the engine's resource script) and
# carried.txt beside it; TARGET waits for every packed file.
function(vek_write_carried rc_file target)
  get_property(names GLOBAL PROPERTY VEK_CARRIED_NAMES)
  # Names that begin with a digit are quoted; the LANGUAGE lines keep windres
  # from joining a file name with the next quoted name.
  set(rc "// Files the engine carries, gzip-compressed (cmake/EngineSize.cmake).\n")
  set(list "")
  set(packed_files)
  foreach(name IN LISTS names)
    get_property(source GLOBAL PROPERTY VEK_CARRIED_SOURCE_${name})
    string(APPEND rc "LANGUAGE 0, 0\n\"${name}\" RCDATA \"${VEK_CARRIED_DIR}/${name}.gz\"\n")
    string(APPEND list "${name}\t${source}\n")
    list(APPEND packed_files ${VEK_CARRIED_DIR}/${name}.gz)
    add_dependencies(${target} vek_carried_${name})
  endforeach()
  file(CONFIGURE OUTPUT ${rc_file} CONTENT "${rc}")
  file(CONFIGURE OUTPUT ${VEK_CARRIED_DIR}/carried.txt CONTENT "${list}")
  set(VEK_CARRIED_FILES ${packed_files} PARENT_SCOPE)
endfunction()
