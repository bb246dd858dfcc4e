# The libFuzzer targets (INTRO_FUZZ=ON, clang): each beside its code, in a
# fuzz/ folder of its own (music/fuzz, app/run/fuzz, app/window/fuzz), run
# by scripts/fuzz-module.sh. A fuzz build is either the explore build
# (coverage only: fast, for finding inputs) or, with INTRO_SANITIZE=ON, the
# one that replays what was found under the sanitizers. Both check the
# standard containers' bounds.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "INTRO_FUZZ needs clang (CXX=clang++)")
endif()

# The compile options of the fuzzer's coverage: PLAIN and IGNORE as below.
# The list's digest is among them, so that an edit of the list compiles
# again what it names.
function(intro_fuzz_options out plain ignore)
  set(options)
  if(plain)
    list(APPEND options -fno-sanitize-coverage=trace-cmp,indirect-calls)
  endif()
  if(ignore)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignore})
    file(MD5 ${ignore} digest)
    list(APPEND options -fsanitize-coverage-ignorelist=${ignore} -DINTRO_FUZZ_IGNORED=${digest})
  endif()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# intro_fuzz_coverage(<library>... [PLAIN] [IGNORE <file>]): the libraries
# compiled with the fuzzer's coverage; PLAIN: edges only, without the
# comparisons' and the indirect calls' tracing (code that the input steers
# only from afar, where that tracing costs much and finds little); IGNORE: a
# list of sources and functions left out (-fsanitize-coverage-ignorelist).
function(intro_fuzz_coverage)
  cmake_parse_arguments(F "PLAIN" "IGNORE" "" ${ARGN})
  intro_fuzz_options(options "${F_PLAIN}" "${F_IGNORE}")
  foreach(lib ${F_UNPARSED_ARGUMENTS})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link -D_GLIBCXX_ASSERTIONS ${options})
  endforeach()
endfunction()

# intro_add_fuzzer(<name> SOURCES ... [LIBS ...] [PLAIN] [IGNORE <file>]):
# a libFuzzer program; its own sources get coverage as
# intro_fuzz_coverage gives it.
function(intro_add_fuzzer name)
  cmake_parse_arguments(F "PLAIN" "IGNORE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  intro_fuzz_options(options "${F_PLAIN}" "${F_IGNORE}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer -D_GLIBCXX_ASSERTIONS ${options})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
