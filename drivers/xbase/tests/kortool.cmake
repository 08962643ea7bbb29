# kortool's DBF commands, run as a person would run them.
if(TARGET k5foxx)
  kor_test(xbase_kortool_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kortool_dbf_test.cc
    LIBS korxbaseengine korplatform)
  add_dependencies(xbase_kortool_tests kortool k5foxx)
  target_compile_definitions(xbase_kortool_tests PRIVATE KORTOOL_PATH="$<TARGET_FILE:kortool>")
endif()
