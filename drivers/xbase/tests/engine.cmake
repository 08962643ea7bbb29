# The table engine: DBF bytes, records, fields, corrupt files, locks between
# engines of one process.
kor_test(xbase_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_format_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/engine_records_test.cc
  LIBS korxbaseengine korplatform)

# Stations in processes of their own: locks at their offsets in both
# schemes, and appends side by side.
add_executable(xbase_station ${CMAKE_CURRENT_LIST_DIR}/xbase_station.cc)
target_link_libraries(xbase_station PRIVATE korxbaseengine korplatform)
kor_test(xbase_lock_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_lock_test.cc
  LIBS korxbaseengine korplatform)
add_dependencies(xbase_lock_tests xbase_station)
target_compile_definitions(xbase_lock_tests PRIVATE XBASE_STATION_PATH="$<TARGET_FILE:xbase_station>")
