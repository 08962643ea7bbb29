# kor_test(NAME SOURCES... LIBS ... [ENV var=value...] [TIMEOUT seconds] [NO_PCH]) — one GoogleTest
# executable registered with CTest, one CTest test per test case.
#
# Every test process works in a fresh folder of its own, current directory and
# $KOR_HOME alike (testing/test_main.cc), so no test reads or writes the
# settings of the person running it, nor meets another test's files.
#
# Every case has a CTest timeout (default 300 s, far above any case's run
# under the sanitizers), so a case that hangs fails instead of stopping the
# suite; the tests' own waits carry deadlines of their own as well.
#
# The test executables share one precompiled header (GoogleTest and the
# standard headers every test uses), built once by kor_test_pch.
function(kor_test name)
  cmake_parse_arguments(T "NO_PCH" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kor_test_main Threads::Threads)
  # Qt's targets compile their users with -fPIC, which the shared header
  # (made with the executables' -fPIE) does not fit: those say NO_PCH.
  if(NOT T_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM kor_test_pch)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwork
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;${T_ENV}"
               TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testwork)
endfunction()
