# Tests of the transaction module: journal and log layout, COMMIT and
# ROLLBACK, recovery of a dead station's transaction, and crashes at every
# write. dat_txn_child is the station the tests start as a real process.
if(TARGET kordattxn)
  add_executable(dat_txn_child ${CMAKE_CURRENT_LIST_DIR}/txn_child.cc)
  target_include_directories(dat_txn_child PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(dat_txn_child PRIVATE kordattxn korplatform)

  # krun: only for the runtime's list of error codes (kor/errors.h).
  kor_test(dat_txn_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/txn_layout_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/txn_ops_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/txn_recovery_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/txn_crash_test.cc
    LIBS kordattxn korplatform krun)
  target_include_directories(dat_txn_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(dat_txn_test PRIVATE TXN_CHILD_PATH="$<TARGET_FILE:dat_txn_child>")
  add_dependencies(dat_txn_test dat_txn_child)
endif()
