# dat_station: the other station of the sharing and transaction tests, a
# program of its own that takes its commands on stdin (dat_station.cc). The
# runtime loads the driver libraries from beside it, as from beside a test.
add_executable(dat_station ${CMAKE_CURRENT_LIST_DIR}/dat_station.cc)
target_link_libraries(dat_station PRIVATE krun korplatform)
if(TARGET k55datx)
  add_dependencies(dat_station k55datx k5datx)
endif()
