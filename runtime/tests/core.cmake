# Tests of the runtime's core services, queues and window services.
kor_test(core_services_test
  SOURCES tests/core_errors_test.cc tests/core_value_stack_test.cc tests/core_names_test.cc
          tests/core_text_test.cc tests/core_os_files_test.cc
  LIBS krun kor_test_deadline)
kor_test(queue_test SOURCES tests/queue_test.cc LIBS krun)
kor_test(ui_window_test SOURCES tests/ui_window_test.cc LIBS krun)
