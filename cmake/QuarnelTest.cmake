# quarnel_test(NAME SOURCES... LIBS libs...): one GoogleTest binary registered with CTest.
# Tests that need the throw-away servers read their addresses from the environment that
# scripts/test.sh sets up, and skip themselves when it is missing.
function(quarnel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
