# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DSANITIZE=ON]
#       -P InstallAndBuild.cmake
file(REMOVE_RECURSE ${WORK_DIR})
# A sanitized library needs a sanitized program.
set(flags "")
if(SANITIZE)
    set(flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN}\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix --component KelvaneApi)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# Runs the client with the emulated cameras listed and checks its exit status and output.
function(expect_client cameras expected_result pattern)
    set(ENV{VT_EMULATED_CAMERAS} "${cameras}")
    execute_process(COMMAND ${WORK_DIR}/build/kelvane_stream ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL expected_result OR NOT "${out}${err}" MATCHES "${pattern}")
        message(FATAL_ERROR "kelvane_stream ${ARGN} gave ${result}, not ${expected_result} and "
                            "'${pattern}':\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

set(ENV{XDG_DATA_HOME} "${WORK_DIR}/data")
# No camera: the client must start, name the library's version and stop.
expect_client("" 1 "camera API 2\\.0\\.22\\.0" 1 freerun 0)
# The usage text on request, and with exit status 2 for arguments it cannot take.
expect_client("" 0 "^Usage: kelvane_stream" --help)
foreach(bad "abc" "0" "-3" "2x" "5;sideways" "5;freerun;soon" "5;freerun;-1" "1;freerun;1;more")
    expect_client("" 2 "^Usage: kelvane_stream" ${bad})
endforeach()
# An emulated camera: its name after opening, and exactly the frames asked for, although the
# camera goes on streaming until the client stops it.
expect_client("Q7:700001" 0 "camera: Q7\n" 3 freerun 60)
if(NOT output MATCHES "serial number: 700001\n" OR NOT output MATCHES "received 3 of 3 frames"
   OR output MATCHES "frame 4:")
    message(FATAL_ERROR "kelvane_stream 3 freerun 60 printed:\n${output}")
endif()
