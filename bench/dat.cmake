# The record-file driver beside SQLite (bench_dat.cc). The runtime loads the
# driver by name from beside the executable.
add_executable(bench_dat ${CMAKE_CURRENT_LIST_DIR}/bench_dat.cc)
target_link_libraries(bench_dat PRIVATE krun benchmark::benchmark PkgConfig::SQLITE3)
if(TARGET k55datx)
  add_dependencies(bench_dat k55datx)
endif()
