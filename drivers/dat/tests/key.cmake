# Tests of the key-file module (B+-tree key files). dat_key_child is the other
# station the sharing test starts as a program of its own.
add_executable(dat_key_child ${CMAKE_CURRENT_LIST_DIR}/key_child.cc)
target_link_libraries(dat_key_child PRIVATE kordatkey korplatform)
target_include_directories(dat_key_child PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

kor_test(dat_key_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/key_layout_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/key_encode_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/key_tree_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/key_model_test.cc
  LIBS kordatkey korplatform)
target_include_directories(dat_key_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
add_dependencies(dat_key_test dat_key_child)
target_compile_definitions(dat_key_test PRIVATE DAT_KEY_CHILD_PATH="$<TARGET_FILE:dat_key_child>")
