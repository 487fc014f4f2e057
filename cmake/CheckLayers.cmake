# cmake -DROOT=<source folder> [-DSTAMP=<file>] -P CheckLayers.cmake
#
# Fails when a file of a library includes a header of a library above its own. The libraries stand
# on floors, lowest first; a folder may include its own headers and those of lower floors, never
# those of its floor's neighbours or of a floor above. tools/, tests/, bench/ and fuzz/ stand on
# top and are not checked.
cmake_minimum_required(VERSION 3.25)

set(floors
    "resources"
    "platform"
    "system"
    "modules"
    "values"
    "params"
    "picture|preview_params"
    "pipeline"
    "tracer|controller"
    "engine"
    "params_editor|superpreview"
    "app")

set(index 0)
foreach(floor IN LISTS floors)
  string(REPLACE "|" ";" names "${floor}")
  foreach(name IN LISTS names)
    set(floor_of_${name} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

set(faults "")
foreach(floor IN LISTS floors)
  string(REPLACE "|" ";" names "${floor}")
  foreach(folder IN LISTS names)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.inc")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" target "${line}")
        if(NOT DEFINED floor_of_${target} OR target STREQUAL folder)
          continue()
        endif()
        if(NOT floor_of_${target} LESS floor_of_${folder})
          file(RELATIVE_PATH shown "${ROOT}" "${file}")
          string(APPEND faults "\n  ${shown}: ${folder}/ includes ${target}/")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that reach up the library order:${faults}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
