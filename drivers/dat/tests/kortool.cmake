# Tests here run kortool (KORTOOL_PATH). tools/ is configured after the
# drivers, so the check that the tool is built waits for the end of the
# project's configuration; without it the tests would prove nothing.
function(_dat_tests_need_kortool)
  if(NOT TARGET kortool)
    message(FATAL_ERROR "The DAT driver tests run kortool, which this configuration does not build")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _dat_tests_need_kortool)
