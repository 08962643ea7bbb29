# Views: the VIEW declaration, the expressions and their SQL printing, and the
# generic view driver over tables of the record-file driver.
kor_test(view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_decl_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/view_sql_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/view_driver_test.cc
  LIBS krun)
target_include_directories(view_tests PRIVATE ${PROJECT_SOURCE_DIR}/drivers/dat/tests)
# The driver library is loaded by name at run time; it must be built first.
if(EXISTS ${PROJECT_SOURCE_DIR}/drivers/dat/entry.cc)
  add_dependencies(view_tests k55datx)
endif()
# A printed filter is run on the embedded database through kortool.
if(TARGET kortool OR EXISTS ${PROJECT_SOURCE_DIR}/tools/kortool.cc)
  add_dependencies(view_tests kortool)
  target_compile_definitions(view_tests PRIVATE KORTOOL_PATH="$<TARGET_FILE:kortool>")
endif()
