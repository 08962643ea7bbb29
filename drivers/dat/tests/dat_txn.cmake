# Transactions through the driver: LOGOUT, COMMIT, ROLLBACK, the errors 48,
# 56 and 65, and recovery after a station ended at every one of its writes
# (real child processes).
kor_test(dat_txn_driver_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dat_txn_test.cc
  LIBS kordat krun korplatform)
target_include_directories(dat_txn_driver_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
if(TARGET k55datx)
  add_dependencies(dat_txn_driver_tests k55datx)
endif()
add_dependencies(dat_txn_driver_tests kortool)
target_compile_definitions(dat_txn_driver_tests PRIVATE KORTOOL_PATH="$<TARGET_FILE:kortool>")
add_dependencies(dat_txn_driver_tests dat_station)
target_compile_definitions(dat_txn_driver_tests PRIVATE DAT_STATION_PATH="$<TARGET_FILE:dat_station>")
