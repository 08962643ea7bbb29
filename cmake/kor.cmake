# kor_test(NAME SOURCES... LIBS ...) — one GoogleTest executable registered with CTest.
# Every test process works in a fresh folder of its own, current directory and
# $KOR_HOME alike (testing/test_main.cc), so no test reads or writes the
# settings of the person running it, nor meets another test's files.
function(kor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kor_test_main Threads::Threads)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwork
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
    DISCOVERY_TIMEOUT 60)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testwork)
endfunction()
