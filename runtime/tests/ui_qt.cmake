# Tests of the window and report services that run on both backends, or on
# the Qt backend alone: Qt draws offscreen, and leak reports of Qt, X and the
# font libraries are suppressed by library name (ui/qt/lsan_qt.supp).
set(_qt_env
  "LSAN_OPTIONS=suppressions=${KOR_QT_LSAN_SUPPRESSIONS}:print_suppressions=0"
  "QT_QPA_PLATFORM=offscreen" "PATH=$ENV{PATH}")
foreach(_t ui_behaviour_test ui_sample_test ui_report_test)
  set(_libs krunqt_user)
  if(_t STREQUAL "ui_sample_test")
    list(APPEND _libs kor_ui_sample)
  endif()
  kor_test(${_t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cc LIBS ${_libs} ENV ${_qt_env} NO_PCH)
  target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
