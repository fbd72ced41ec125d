# Compiles ignored_result.cc once for each case with the build's own compiler
# and flags, warnings as errors: case 0 must build, every other case must fail
# on an ignored [[nodiscard]] result.
#   cmake -DCXX=... -DFLAGS=... -DSOURCE_DIR=... -DCASES=N -P check_ignored_result.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(source ${SOURCE_DIR}/tests/results/ignored_result.cc)
set(failed 0)
foreach(n RANGE 0 ${CASES})
  execute_process(
    COMMAND ${CXX} -std=c++17 ${flags} -Werror -fsyntax-only -I${SOURCE_DIR} -DZEL_CASE=${n} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(n EQUAL 0)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "case 0 (every result used) does not build:\n${out}")
      set(failed 1)
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "case ${n} ignores a result and still builds")
    set(failed 1)
  elseif(NOT out MATCHES "nodiscard")
    message(SEND_ERROR "case ${n} fails for another reason than the ignored result:\n${out}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "an ignored result is not caught")
endif()
