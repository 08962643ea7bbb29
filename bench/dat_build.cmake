# BUILD_KEY's bulk build against SQLite's CREATE INDEX (bench_dat_build.cc).
if(TARGET kordatbuild)
  add_executable(bench_dat_build ${CMAKE_CURRENT_LIST_DIR}/bench_dat_build.cc)
  target_link_libraries(bench_dat_build PRIVATE kordatbuild kordatkey korplatform benchmark::benchmark
                        PkgConfig::SQLITE3)
endif()
