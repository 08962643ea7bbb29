# Driver binding, bookkeeping services and trace lines of the runtime (the
# whole frame against a real driver library is tested in drivers/common).
kor_test(binding_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/binding_test.cc
  LIBS krun)
