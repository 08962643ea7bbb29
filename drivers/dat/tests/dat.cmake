# Record-file driver tests (the key module's own tests are key_*.cmake).
kor_test(dat_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dat_format_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/dat_ops_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/dat_model_test.cc
  LIBS kordat krun korplatform PkgConfig::ICU)
target_include_directories(dat_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
if(TARGET k55datx)
  add_dependencies(dat_tests k55datx k5datx)
endif()
add_dependencies(dat_tests kortool)
target_compile_definitions(dat_tests PRIVATE KORTOOL_PATH="$<TARGET_FILE:kortool>")
add_dependencies(dat_tests dat_station)
target_compile_definitions(dat_tests PRIVATE DAT_STATION_PATH="$<TARGET_FILE:dat_station>")
