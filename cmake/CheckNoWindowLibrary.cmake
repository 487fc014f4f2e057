# cmake -DLINKS=<file> -DBINARY=<program> -DOBJDUMP=<objdump> -P CheckNoWindowLibrary.cmake
#
# Fails when a window library shows up in what the build links into a target (LINKS: the target's
# link closure, written at configure time by vz_write_link_closure) or among the libraries a
# program of that target loads at run time (BINARY, followed through their own dependencies).
cmake_minimum_required(VERSION 3.25)

# Qt, X11 and XCB, Wayland, GTK/GDK, wxWidgets, SDL, GLFW, FLTK: as target names (Qt6::Widgets)
# or as library file names (libX11.so.6).
set(pattern "(^|[^a-z]|lib)(qt[0-9]|x11|xext|xcb|wayland|gtk|gdk|wx|sdl|glfw|fltk)")
foreach(known IN ITEMS Qt6::Widgets libQt6Core.so.6 libX11.so.6 libxcb.so.1 libgtk-3.so.0
                       libwx_gtk3u_core-3.2.so.0 libSDL2-2.0.so.0 libwayland-client.so.0)
  string(TOLOWER "${known}" name)
  if(NOT name MATCHES "${pattern}")
    message(FATAL_ERROR "the window-library pattern misses ${known}")
  endif()
endforeach()

function(check_names what names)
  foreach(item IN LISTS names)
    get_filename_component(base "${item}" NAME)
    string(TOLOWER "${base}" name)
    if(name MATCHES "${pattern}")
      message(FATAL_ERROR "${what} includes the window library ${item}")
    endif()
  endforeach()
endfunction()

if(NOT EXISTS "${LINKS}")
  message(FATAL_ERROR "no link closure at ${LINKS}")
endif()
file(READ "${LINKS}" closure)
list(LENGTH closure n)
if(n EQUAL 0)
  message(FATAL_ERROR "empty link closure in ${LINKS}")
endif()
check_names("the link closure" "${closure}")

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM linux+elf)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${BINARY}"
     RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
check_names("the run-time dependencies of ${BINARY}" "${resolved};${unresolved}")
message(STATUS "links: ${closure}")
message(STATUS "loads: ${resolved}")
