# The layering check, run by CTest: every include goes to the file's own layer or a lower one, and no
# source declares a weak symbol or links with duplicate definitions allowed. Stops at the first offence.
#   cmake -DSOURCE_DIR=<repository> -P cmake/checkLayers.cmake
cmake_minimum_required(VERSION 3.25)

# Lowest first; the folders of one layer may include each other.
set(layer_cont 1)
set(layer_misc 1)
set(layer_platform 1)
set(layer_squirrel 1)
set(layer_sound 1)
set(layer_sqvm 1)
set(layer_render 2)
set(layer_gui 2)
set(layer_terrain 3)
set(layer_game 4)
set(layer_gameobj 5)
set(folders cont misc platform squirrel sound sqvm render gui terrain game gameobj)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "checkLayers: SOURCE_DIR is not set")
endif()

set(checked 0)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.c)
  list(SORT files)
  foreach(f IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][A-Za-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" target "${line}")
      string(REGEX REPLACE "/.*$" "" top "${target}")
      if(DEFINED layer_${top} AND layer_${top} GREATER layer_${folder})
        message(FATAL_ERROR "${f}: includes ${target}: ${top}/ (layer ${layer_${top}}) is above "
                            "${folder}/ (layer ${layer_${folder}}); reach up through a registration instead")
      endif()
    endforeach()
  endforeach()
endforeach()

# Weak symbols nowhere: not in the engine, the module, the tests or the tools.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.c)
list(FILTER sources EXCLUDE REGEX "^build")
list(SORT sources)
foreach(f IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${f} weak REGEX "__attribute__[ \t]*\\(\\([^)]*weak|#[ \t]*pragma[ \t]+weak")
  if(weak)
    list(GET weak 0 first)
    message(FATAL_ERROR "${f}: declares a weak symbol: ${first}")
  endif()
endforeach()

file(GLOB_RECURSE build_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/*/CMakeLists.txt
     ${SOURCE_DIR}/cmake/*.cmake)
list(FILTER build_files EXCLUDE REGEX "^build|/build|checkLayers\\.cmake$")
foreach(f IN LISTS build_files)
  file(STRINGS ${SOURCE_DIR}/${f} dup REGEX "allow-multiple-definition")
  if(dup)
    message(FATAL_ERROR "${f}: links with --allow-multiple-definition")
  endif()
endforeach()

message(STATUS "checkLayers: ${checked} files, every include goes down")
