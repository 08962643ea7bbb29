# The generic view driver over two DAT tables beside the same join in SQLite
# (bench_view.cc).
add_executable(bench_view ${CMAKE_CURRENT_LIST_DIR}/bench_view.cc)
target_link_libraries(bench_view PRIVATE krun benchmark::benchmark PkgConfig::SQLITE3)
if(TARGET k55datx)
  add_dependencies(bench_view k55datx)
endif()
