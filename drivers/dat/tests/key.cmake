# Tests of the key-file module (B+-tree key files).
kor_test(dat_key_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/key_layout_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/key_encode_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/key_tree_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/key_model_test.cc
  LIBS kordatkey korplatform)
target_include_directories(dat_key_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
