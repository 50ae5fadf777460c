# quarnel_test(NAME SOURCES... LIBS libs... [LABELS l...] [RESOURCE_LOCK r...]
#              [FIXTURES f...]): one GoogleTest binary registered with CTest. Tests that
# need the throw-away servers read their addresses from the environment that
# scripts/test.sh sets up, and skip themselves when it is missing. RESOURCE_LOCK keeps the
# cases from running at the same time as other tests that lock the same resource (a shared
# server whose counters a test reads). FIXTURES names CTest fixtures (FIXTURES_SETUP of
# another test) that every case needs, made once before the first of them.
function(quarnel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;FIXTURES" ${ARGN})
  quarnel_executable(${name} SOURCES ${T_SOURCES}
    LIBS ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test case is its own CTest entry, so failures name the case and ctest -j spreads
  # the cases of one binary over the cores.
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# quarnel_fuzzer(NAME SOURCES... LIBS libs... CORPUS dir [SECONDS n]): a libFuzzer target,
# built only with -DQUARNEL_FUZZ=ON and clang. It is registered with CTest as a bounded run
# over a copy of its seed corpus, so the test command exercises it for a few seconds.
function(quarnel_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUARNEL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  quarnel_executable(${name} SOURCES ${F_SOURCES} LIBS ${F_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env
      sh -c "rm -rf '${work}' && cp -r '${F_CORPUS}' '${work}' && '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
