# The Oracle driver beside the client's own entry points and raw SQLite on
# the same table (bench_oracle.cc). The runtime loads the driver, and the
# driver the client, by name from beside the executable.
add_executable(bench_oracle ${CMAKE_CURRENT_LIST_DIR}/bench_oracle.cc)
target_link_libraries(bench_oracle PRIVATE krun ora803 benchmark::benchmark PkgConfig::SQLITE3)
if(TARGET k5orax)
  add_dependencies(bench_oracle k5orax)
endif()
