# cmake -DREASON=<text> -P SkipOrFail.cmake: the body of a CTest case whose subject this machine
# cannot run. It says why and counts as skipped, or fails when the environment variable CI is set
# and not empty (as VT_SKIP_OR_FAIL does in a GoogleTest case).
if("$ENV{CI}" STREQUAL "")
    message("[  SKIPPED ] ${REASON}")
else()
    message(FATAL_ERROR "cannot run under CI: ${REASON}")
endif()
