# Key rebuilding, dynamic indexes and PACK through the runtime, and kortool's
# build and pack commands. kordatkey: for the file layouts' named offsets
# (format.h, key/keyfile.h); the driver itself is the runtime's to load.
kor_test(dat_rebuild_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dat_rebuild_test.cc
  LIBS kordatkey krun korplatform)
target_include_directories(dat_rebuild_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
if(TARGET k55datx)
  add_dependencies(dat_rebuild_test k55datx k5datx)
endif()
add_dependencies(dat_rebuild_test kortool)
target_compile_definitions(dat_rebuild_test PRIVATE KORTOOL_PATH="$<TARGET_FILE:kortool>")
