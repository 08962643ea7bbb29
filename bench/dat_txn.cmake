# A LOGOUT-PUT-COMMIT round on a DAT table beside a one-row SQLite
# transaction (bench_dat_txn.cc). The runtime loads the driver from beside
# the executable.
add_executable(bench_dat_txn ${CMAKE_CURRENT_LIST_DIR}/bench_dat_txn.cc)
target_link_libraries(bench_dat_txn PRIVATE krun korplatform benchmark::benchmark PkgConfig::SQLITE3)
if(TARGET k55datx)
  add_dependencies(bench_dat_txn k55datx)
endif()
