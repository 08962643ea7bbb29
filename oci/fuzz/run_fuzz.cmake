# Runs the SQL front-end fuzzer for the test suite: a fixed seed and a fixed
# number of runs, so the same sources always try the same inputs, starting
# from the committed corpus and a scratch folder emptied first (nothing a
# previous run found is carried over). Crash inputs land in the scratch
# folder. Called as
#   cmake -DFUZZER=... -DSCRATCH=... -DCORPUS=... -DDICT=... -DSEED=... -DRUNS=... -P run_fuzz.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/corpus)
set(_args -seed=${SEED} -runs=${RUNS} -max_total_time=120 -max_len=4096 -dict=${DICT}
          -artifact_prefix=${SCRATCH}/ ${SCRATCH}/corpus ${CORPUS})
string(REPLACE ";" " " _shown "${_args}")
message(STATUS "oci_parse_fuzz ${_shown}")
execute_process(COMMAND ${FUZZER} ${_args} RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "oci_parse_fuzz failed (${_status}) with -seed=${SEED}; the input is in ${SCRATCH}")
endif()
