# Stations sharing a DAT table (locks, holds, RECOVER, options, fatal stops;
# the sharing claims with real child processes) and the memo file's block
# bookkeeping.
kor_test(dat_lock_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dat_lock_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/dat_memo_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/dat_stream_test.cc
  LIBS kordat krun korplatform)
target_include_directories(dat_lock_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
if(TARGET k55datx)
  add_dependencies(dat_lock_tests k55datx)
endif()
add_dependencies(dat_lock_tests kortool)
target_compile_definitions(dat_lock_tests PRIVATE KORTOOL_PATH="$<TARGET_FILE:kortool>")
add_dependencies(dat_lock_tests dat_station)
target_compile_definitions(dat_lock_tests PRIVATE DAT_STATION_PATH="$<TARGET_FILE:dat_station>")
