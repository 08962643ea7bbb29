# The runtime's desktop services: the current folder and starting programs.
kor_test(ui_desktop_test SOURCES tests/ui_desktop_test.cc LIBS krun)
