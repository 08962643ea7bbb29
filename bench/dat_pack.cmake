# PACK and BUILD_KEY through the record-file driver against SQLite's VACUUM
# and CREATE INDEX on the same data (bench_dat_pack.cc).
if(TARGET k55datx)
  add_executable(bench_dat_pack ${CMAKE_CURRENT_LIST_DIR}/bench_dat_pack.cc)
  target_link_libraries(bench_dat_pack PRIVATE krun korplatform benchmark::benchmark PkgConfig::SQLITE3)
  add_dependencies(bench_dat_pack k55datx)
endif()
