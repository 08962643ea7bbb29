# Tests of the bulk key build (drivers/dat/build).
if(TARGET kordatbuild)
  kor_test(dat_build_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/build_sort_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/build_key_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/build_components_test.cc
    LIBS kordatbuild kordatkey korplatform)
  target_include_directories(dat_build_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
