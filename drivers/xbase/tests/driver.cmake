# The driver library through the runtime's statements.
if(TARGET k5foxx)
  kor_test(xbase_driver_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cc
    LIBS korxbaseengine krun korplatform)
  add_dependencies(xbase_driver_tests k5foxx)
endif()
