# The browser build (emcmake cmake -S . -B build-web): the intro's folders as
# they are, and the page's host in app/web. No host library, no test binary:
# the page is tested in a browser (app/web/tests).

# The unit tests are native programs; their targets exist here only so that
# the folders' own properties on them resolve, and are never built.
function(intro_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${T_SOURCES})
endfunction()

include(cmake/embed.cmake)

# -O2: as fast as -O3 here, smaller, and quicker to build.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# A stop (a seek) unwinds the intro through StopRequest as natively, its
# destructors run: exceptions are caught everywhere.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

foreach(folder ${INTRO_FOLDERS})
  add_subdirectory(${folder})
endforeach()
add_subdirectory(app/web)
