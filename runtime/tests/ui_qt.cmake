# Tests of the window and report services that run on both backends, or on
# the Qt backend alone: Qt draws offscreen, and leak reports of Qt, X and the
# font libraries are suppressed by library name (ui/qt/lsan_qt.supp).
if(TARGET krunqt_user)
  function(kor_qt_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(${name} PRIVATE krunqt_user ${T_LIBS} kor_test_main Threads::Threads)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwork
      PROPERTIES ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;LSAN_OPTIONS=suppressions=${KOR_QT_LSAN_SUPPRESSIONS}:print_suppressions=0;QT_QPA_PLATFORM=offscreen;PATH=$ENV{PATH}"
      DISCOVERY_TIMEOUT 60)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testwork)
  endfunction()
  kor_qt_test(ui_behaviour_test SOURCES tests/ui_behaviour_test.cc)
endif()
if(TARGET krunqt_user)
  kor_qt_test(ui_sample_test SOURCES tests/ui_sample_test.cc LIBS kor_ui_sample)
  kor_qt_test(ui_report_test SOURCES tests/ui_report_test.cc)
endif()
