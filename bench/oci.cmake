# libora803 fetch speed against raw SQLite (bench_oci.cc).
add_executable(bench_oci ${CMAKE_CURRENT_LIST_DIR}/bench_oci.cc)
target_link_libraries(bench_oci PRIVATE ora803 benchmark::benchmark PkgConfig::SQLITE3)
