# kor_test(NAME SOURCES... LIBS ...) — one GoogleTest executable registered with CTest.
# Tests run with KOR_HOME pointed at a fresh folder per test binary, so no test
# reads or writes the settings of the person running it.
function(kor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwork
    PROPERTIES ENVIRONMENT "KOR_HOME=${CMAKE_BINARY_DIR}/testwork/home-${name};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
    DISCOVERY_TIMEOUT 60)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testwork)
endfunction()
