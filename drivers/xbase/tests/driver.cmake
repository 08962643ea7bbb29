# The driver library through the runtime's statements.
if(TARGET k5foxx)
  kor_test(xbase_driver_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cc
    LIBS korxbaseengine krun korplatform)
  add_dependencies(xbase_driver_tests k5foxx)
endif()
if(TARGET xbase_driver_tests)
  add_dependencies(xbase_driver_tests xbase_station)
  target_compile_definitions(xbase_driver_tests PRIVATE XBASE_STATION_PATH="$<TARGET_FILE:xbase_station>")
endif()
