# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DSANITIZER_FLAGS=...]
#       -P InstallAndBuild.cmake
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN}\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix --component KelvaneApi)
# A sanitized library needs a program built with the same sanitizer flags.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# No camera can be found here: the client must start, name the library's version and stop.
set(ENV{VT_EMULATED_CAMERAS} "")
set(ENV{XDG_DATA_HOME} "${WORK_DIR}/data")
execute_process(COMMAND ${WORK_DIR}/build/kelvane_stream 1 freerun 0
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "camera API 2\\.0\\.22\\.0" OR NOT result EQUAL 1)
    message(FATAL_ERROR "kelvane_stream gave ${result}:\n${out}\n${err}")
endif()
