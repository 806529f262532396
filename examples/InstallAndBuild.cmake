# cmake -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DLIBDIR=... -DDOCDIR=...
#       -DVENDOR_HEX=... -DSOURCE_DIR=... -DOBJCOPY=... [-DSANITIZER_FLAGS=...]
#       -P InstallAndBuild.cmake
# Installs the build into a scratch prefix, checks what a client and a site need is there and that
# the binaries are stripped (and debuggable when their debug information is kept), builds the
# installed example client with find_package and with pkg-config, and runs both; then checks
# that the installed library finds its firmware folder and key file, also after the tree moved,
# and that the moved tree's plug-ins load from where its CMake package names them and find its
# camera API.
file(REMOVE_RECURSE ${WORK_DIR})
# A sanitized library needs a program built with the same sanitizer flags.
set(flags "${SANITIZER_FLAGS}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN}\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

# A prefix other than the configured one, installed with a umask that would leave every folder
# writable by all.
set(prefix ${WORK_DIR}/prefix)
run(sh -c "umask 000 && exec \"$0\" --install \"$1\" --prefix \"$2\""
    ${CMAKE_COMMAND} ${BUILD_DIR} ${prefix})
set(libdir ${prefix}/${LIBDIR})
set(examples ${prefix}/${DOCDIR}/examples)
foreach(file ${libdir}/libVt.Kelvane.API.2.0.so ${libdir}/libVt.Interop.Runtime30.so
             ${libdir}/vt-kelvane/libVt.Imagora.Orvel.2.10.so ${libdir}/vt-kelvane/hAcqKelvane.so
             ${libdir}/vt-kelvane/libVt.Kelvane.Cognex.2.0.so ${prefix}/bin/kelvane_stream
             ${libdir}/pkgconfig/vt-kelvane.pc ${libdir}/cmake/VtKelvane/VtKelvaneConfigVersion.cmake
             ${prefix}/include/Vt/Kelvane/KelvaneApi.h
             ${prefix}/include/Vt/Interop/Runtime28/EPixelType.h
             ${prefix}/include/Vt/Interop/Runtime28/EDataType.h
             ${prefix}/bin/Vt.KelvaneView.4.1
             ${prefix}/share/applications/Vt.KelvaneView.desktop
             ${prefix}/share/icons/hicolor/scalable/apps/vt-kelvaneview.svg
             ${examples}/CMakeLists.txt ${examples}/stream_cameras.cpp)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
file(READ ${prefix}/lib/udev/rules.d/60-vt-kelvane.rules rule)
if(NOT rule MATCHES "ATTR{idVendor}==\"${VENDOR_HEX}\"[^\n]*MODE=\"0660\", GROUP=\"plugdev\"")
    message(FATAL_ERROR "udev rule without vendor id ${VENDOR_HEX} and plugdev:\n${rule}")
endif()
run(stat -c %a "${prefix}/share/Veltano Shared/Keys/KelvaneFirmware.key")
if(NOT output STREQUAL "640\n")
    message(FATAL_ERROR "firmware key file installed with mode ${output}")
endif()
foreach(folder "share/Veltano Shared" "share/Veltano Shared/Keys" "share/Veltano Shared/Bin"
               "share/Veltano Shared/Bin/Firmwares" "${LIBDIR}/vt-kelvane")
    run(stat -c %a "${prefix}/${folder}")
    if(NOT output STREQUAL "755\n")
        message(FATAL_ERROR "${folder} installed with mode ${output}")
    endif()
endforeach()
# Binaries are installed without their symbol tables and debug information.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${prefix}/*)
run(file ${installed})
string(REGEX MATCHALL "[^\n]*ELF[^\n]*" binaries "${output}")
list(LENGTH binaries count)
if(NOT count EQUAL 7 OR output MATCHES "not stripped" OR output MATCHES "with debug_info")
    message(FATAL_ERROR "binaries installed with symbols or debug information:\n${binaries}")
endif()
# With their debug information kept, gdb finds it in the file beside the binary.
file(COPY ${BUILD_DIR}/bin/kelvane_stream DESTINATION ${WORK_DIR}/debug)
run(${CMAKE_COMMAND} -DOBJCOPY=${OBJCOPY} -DKEEP=ON -DFILE=${WORK_DIR}/debug/kelvane_stream
    -P ${SOURCE_DIR}/cmake/StripInstalled.cmake)
run(file ${WORK_DIR}/debug/kelvane_stream)
set(stripped "${output}")
run(gdb -batch -nx -ex "info line main" ${WORK_DIR}/debug/kelvane_stream)
if(NOT stripped MATCHES ", stripped" OR NOT EXISTS ${WORK_DIR}/debug/.debug/kelvane_stream.debug OR
   NOT output MATCHES "Line [0-9]+ of \"[./]*examples/stream_cameras\\.cpp\"")
    message(FATAL_ERROR "the debug information kept is not found:\n${stripped}\n${output}")
endif()

# The client with find_package, from the installed example source.
run(${CMAKE_COMMAND} -S ${examples} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# A later major version than the installed one is refused.
file(WRITE ${WORK_DIR}/major/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(Major LANGUAGES CXX)\n"
     "find_package(VtKelvane 3.0 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/major -B ${WORK_DIR}/major/build
                        -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
    message(FATAL_ERROR "find_package(VtKelvane 3.0) accepted version 2")
endif()

# The client with pkg-config.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs vt-kelvane)
separate_arguments(pkgFlags UNIX_COMMAND "${output}")
separate_arguments(sanitizeFlags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${sanitizeFlags} ${examples}/stream_cameras.cpp -o ${WORK_DIR}/pkg_stream
    ${pkgFlags} -Wl,-rpath,${libdir})

# Runs the client with the emulated cameras listed and checks its exit status and output.
function(expect_client cameras expected_result pattern)
    set(ENV{VT_EMULATED_CAMERAS} "${cameras}")
    execute_process(COMMAND ${client} ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL expected_result OR NOT "${out}${err}" MATCHES "${pattern}")
        message(FATAL_ERROR "kelvane_stream ${ARGN} gave ${result}, not ${expected_result} and "
                            "'${pattern}':\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
    set(errors "${err}" PARENT_SCOPE)
endfunction()

set(ENV{XDG_DATA_HOME} "${WORK_DIR}/data")
set(log "${WORK_DIR}/data/Veltano GmbH/KelvaneApi.1.0/KelvaneAPI.1.0.log")
set(client ${WORK_DIR}/build/kelvane_stream)
# No camera: the client must start, name the library's version and stop, pointing at the vendor
# id setting; errors go to stderr.
expect_client("" 1 "camera API 2\\.0\\.22\\.0" 1 freerun 30)
if(NOT errors MATCHES "^finding a camera failed: 0x1002 No camera detected\\.\nhint: set VT_USB_VENDOR_ID")
    message(FATAL_ERROR "kelvane_stream 1 freerun 30 without a camera printed:\n${errors}")
endif()
# A time shorter than the search for cameras (which pauses a second) is named as such, not the
# setting of the cameras.
expect_client("Q7:700001" 1 "discovery failed: 0x1008 [^\n]+\nhint: the search for cameras did not end within 0\\.1 s"
              2 freerun 0.1)
# A mistyped emulated camera: the log says so at the default level, and the hint names the setting.
file(REMOVE "${log}")
expect_client("Q41:1,Q40" 1 "finding a camera failed: 0x1002 [^\n]+\nhint: check VT_EMULATED_CAMERAS"
              1 freerun 30)
string(FIND "${errors}" "the camera API's log ${log} names every entry it skipped" named)
file(READ "${log}" text)
if(named EQUAL -1)
    message(FATAL_ERROR "the hint does not name the log ${log}:\n${errors}")
elseif(NOT text MATCHES "skipped entry \"Q41:1\": no such model" OR
   NOT text MATCHES "skipped entry \"Q40\": no serial number")
    message(FATAL_ERROR "the skipped entries are not in the log:\n${text}")
endif()
# The test device is listed but is no camera.
expect_client("TEST:1" 1 "device 0: not a camera this library drives\nfinding a camera failed"
              1 freerun 30)
# The usage text on request, and with exit status 2 and the argument named for arguments it
# cannot take.
expect_client("" 0 "^Usage: kelvane_stream" --help)
foreach(bad "abc|frames \"abc\"" "0|frames \"0\"" "-3|frames \"-3\"" "2x|frames \"2x\""
            "5;sideways|mode \"sideways\"" "5;freerun;soon|seconds \"soon\""
            "5;freerun;-1|seconds \"-1\"" "5;freerun;0|seconds \"0\"" "1;freerun;1;more|from \"more\" on"
            "--camera|--camera needs" "--fast|unknown option --fast" "-x;1|unknown option -x")
    string(REPLACE "|" ";" bad "${bad}")
    list(POP_BACK bad named)
    expect_client("" 2 "^kelvane_stream: [^\n]*${named}[^\n]*\nUsage: kelvane_stream" ${bad})
endforeach()
# An emulated camera: its name after opening, and exactly the frames asked for, although the
# camera goes on streaming until the client stops it.
expect_client("Q7:700001" 0 "camera: Q7\n" 3 freerun 60)
if(NOT output MATCHES "serial number: 700001\n" OR NOT output MATCHES "received 3 of 3 frames"
   OR output MATCHES "frame 4:" OR NOT output MATCHES "frame 1: 640 x 480, BayerGB UByte, first byte")
    message(FATAL_ERROR "kelvane_stream 3 freerun 60 printed:\n${output}")
endif()
# Three cameras: each listed by its model, a mono one marked, in any order; one chosen by serial
# number, by index, or none that matches.
expect_client("Q40:4000123,Q7:700001:mono,Q14:1400001" 0
              "\ncamera: Q7 mono\nserial number: 700001\nstreaming 1 frame, trigger mode freerun\n"
              --camera 700001 1 freerun 60)
foreach(listed "Q40, serial number 4000123" "Q7 mono, serial number 700001"
               "Q14, serial number 1400001")
    if(NOT output MATCHES "\ncamera [0-2]: ${listed}\n")
        message(FATAL_ERROR "kelvane_stream --camera 700001 did not list ${listed}:\n${output}")
    endif()
endforeach()
# An index comes before a serial number (camera 0 is the Q7 with serial number 1); a camera listed
# twice and an empty entry after the last separator are skipped and named in the log.
file(REMOVE "${log}")
expect_client("Q7:1,Q40:4000123,q7:1:mono," 0
              "camera 0: Q7, serial number 1\ncamera 1: Q40[^\n]*\ncamera: Q40" --camera 1 1 freerun 60)
file(READ "${log}" text)
if(output MATCHES "camera 2:" OR
   NOT text MATCHES "skipped entry \"q7:1:mono\": the same model and serial number as an earlier" OR
   NOT text MATCHES "skipped entry \"\": no model")
    message(FATAL_ERROR "kelvane_stream --camera 1 printed:\n${output}\nand logged:\n${text}")
endif()
expect_client("Q40:4000123,Q7:700001" 1 "no camera with index or serial number \"9\"" --camera 9 1)

# Both builds stream the emulated Q40.
foreach(client ${WORK_DIR}/build/kelvane_stream ${WORK_DIR}/pkg_stream)
    expect_client("Q40:4000123" 0 "camera: Q40" 2 freerun 60)
    if(NOT output MATCHES "serial number: 4000123\n" OR NOT output MATCHES "received 2 of 2 frames")
        message(FATAL_ERROR "${client} 2 freerun 60 on the Q40 printed:\n${output}")
    endif()
endforeach()

# The installed library finds the firmware folder and the key file of its own tree, also after
# the tree has moved; its programs find the library there.
run(${CXX} -std=c++20 ${sanitizeFlags} ${SOURCE_DIR}/testing/installed/FirmwareLookupProbe.cpp
    -o ${prefix}/bin/firmware_probe
    -I${prefix}/include -L${libdir} -lVt.Kelvane.API.2.0 -lVt.Interop.Runtime30
    "-Wl,-rpath,\$ORIGIN/../${LIBDIR}")
file(WRITE "${prefix}/share/Veltano Shared/Bin/Firmwares/EQ40_FW__9.9.9.9.q40" "not encrypted")
set(ENV{VT_COMMON_FILES_DIR} "")
set(ENV{VT_FIRMWARE_KEY_FILE} "")

# Runs the probe of the tree at root; the log must show the firmware file read and whether the
# key file was found.
function(expect_firmware_lookup root keyFound)
    file(REMOVE "${log}")
    set(client ${root}/bin/firmware_probe)
    expect_client("Q40:4000123" 0 "update available: yes\nupdate: refused")
    file(READ "${log}" text)
    if(NOT text MATCHES "firmware update from EQ40_FW__9\\.9\\.9\\.9\\.q40")
        message(FATAL_ERROR "${root}: the firmware file was not read:\n${text}")
    endif()
    string(FIND "${text}" "the firmware key file cannot be read" missing)
    if(keyFound AND NOT missing EQUAL -1 OR NOT keyFound AND missing EQUAL -1)
        message(FATAL_ERROR "${root}: key file found is not ${keyFound}:\n${text}")
    endif()
endfunction()

expect_firmware_lookup(${prefix} TRUE)
set(moved ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
expect_firmware_lookup(${moved} TRUE)
file(REMOVE "${moved}/share/Veltano Shared/Keys/KelvaneFirmware.key")
expect_firmware_lookup(${moved} FALSE)
set(client ${moved}/bin/kelvane_stream)
expect_client("Q40:4000123" 0 "received 2 of 2 frames" 2 freerun 60)

# The moved tree's plug-ins, from the files its CMake package names, load as their hosts load them
# (the HALCON interface in a process that has the host's functions) and bind the camera API of the
# moved tree from their own place, with no library path set.
file(WRITE ${WORK_DIR}/plugins/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(Plugins LANGUAGES NONE)\n"
     "find_package(VtKelvane 2.0 REQUIRED)\n"
     "file(GENERATE OUTPUT plugins.txt CONTENT \"$<TARGET_FILE:Vt::Kelvane::FrameworkPlugin>;"
     "$<TARGET_FILE:Vt::Kelvane::HalconInterface>;$<TARGET_FILE:Vt::Kelvane::CognexPlugin>\")\n")
run(${CMAKE_COMMAND} -S ${WORK_DIR}/plugins -B ${WORK_DIR}/plugins/build -DCMAKE_PREFIX_PATH=${moved})
file(READ ${WORK_DIR}/plugins/build/plugins.txt plugins)
foreach(plugin ${plugins})
    get_filename_component(folder ${plugin} DIRECTORY)
    if(NOT folder STREQUAL "${moved}/${LIBDIR}/vt-kelvane" OR NOT EXISTS ${plugin})
        message(FATAL_ERROR "the package names the plug-in ${plugin}")
    endif()
endforeach()
set(contracts ${SOURCE_DIR}/plugins)
run(${CXX} -std=c++20 ${sanitizeFlags} ${SOURCE_DIR}/testing/installed/PluginLoadProbe.cpp
    ${contracts}/halcon/standin/HalconStandIn.cpp -rdynamic
    -I${contracts}/framework/contract -I${contracts}/framework/veltano
    -I${contracts}/halcon/contract -I${contracts}/halcon/standin -I${contracts}/cognex/contract
    -o ${moved}/bin/plugin_probe)
unset(ENV{LD_LIBRARY_PATH})
set(client ${moved}/bin/plugin_probe)
string(CONCAT loaded "^framework plug-in: 1 cameras\nHALCON interface: FGInit done\n"
       "Cognex plug-in: Q40[^\n]*, serial number 4000123\n")
expect_client("Q40:4000123" 0 "${loaded}" ${plugins})
file(REAL_PATH ${moved}/${LIBDIR}/libVt.Kelvane.API.2.0.so api)
string(FIND "${output}" "\ncamera API: ${api}\n" found)
if(found EQUAL -1)
    message(FATAL_ERROR "the plug-ins bound another camera API than ${api}:\n${output}")
endif()
