# intro_add_tests(<name> SOURCES ... LIBS ... [DEFINITIONS ...] [LABEL label]):
# one GoogleTest executable per unit folder, its cases labelled "unit"
# (ctest -L unit) unless LABEL says otherwise. Nothing without BUILD_TESTING.
function(intro_add_tests name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 LABELS ${T_LABEL})
endfunction()
