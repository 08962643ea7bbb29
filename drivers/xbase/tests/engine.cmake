# The table engine: DBF bytes, records, fields, corrupt files, locks between
# engines of one process.
kor_test(xbase_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_format_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/engine_records_test.cc
  LIBS korxbaseengine korplatform)
