# Declarations, record descriptions and value services.
kor_test(decl_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decl_parse_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/decl_dictionary_test.cc
  LIBS krun)
target_compile_definitions(decl_tests PRIVATE
  KOR_DICTIONARY_PATH="${PROJECT_SOURCE_DIR}/app/core/dictionary.decl")
kor_test(values_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_date_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/values_decimal_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/values_picture_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/values_field_test.cc
  LIBS krun)
