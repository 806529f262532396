# No strict_string_checks: it checks all n bytes of strndup(s, n) even when s ends earlier,
# which libxkbcommon-x11 (under Qt's X11 platform) does legitimately.
# No intercept_tls_get_addr: GCC 12's runtime takes a dynamic TLS block (a thread_local of a
# dlopen'd library, such as the camera API's) that malloc placed at a page offset of 16 for an
# old glibc layout, reads a bogus range before it, and LeakSanitizer's tracer then crashes at
# exit ("Tracer caught signal 11"). Without it the blocks are still scanned: the leak check
# reaches them as allocations of the dynamic linker.
set(VT_SANITIZER_ENV
    "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp"
    "TSAN_OPTIONS=second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")

# vt_add_test(<name> [OWN_MAIN] LABELS <label...> SOURCES <file...> LIBRARIES <lib...>
#             [ENVIRONMENT <VAR=value...>] [LAUNCHER <program...>])
# One GoogleTest executable per tests/ folder, registered case by case with CTest. OWN_MAIN: the
# sources bring main() (for a QApplication, say). LAUNCHER: the program that runs the executable
# (an X server of its own, say). The listing of the cases runs as each case does: through the
# launcher, in the given environment and with the sanitizer options.
function(vt_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN" "" "LABELS;SOURCES;LIBRARIES;ENVIRONMENT;LAUNCHER"
                          ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(
        ${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "${CMAKE_COMMAND};-E;env;${VT_SANITIZER_ENV};${ARG_ENVIRONMENT};${ARG_LAUNCHER}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} vt_testing GTest::gtest)
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    vt_set_warnings(${name})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
        TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 300)
    # gtest_discover_tests flattens list-valued properties, so the labels are set by a file that
    # CTest includes after the discovered tests.
    set(labels "${ARG_LABELS}")
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake
         CONTENT [=[
foreach(test IN LISTS @name@_TESTS)
    set_tests_properties("${test}" PROPERTIES LABELS "@labels@")
endforeach()
]=] @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
endfunction()

# vt_add_unavailable_test(<name> <reason> LABELS <label...>)
# Keeps a CTest case this machine cannot run (a missing tool, say) in the list: it is skipped,
# saying why, and fails under CI (the environment variable CI set and not empty).
function(vt_add_unavailable_test name reason)
    cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} "-DREASON=${reason}"
                                  -P ${PROJECT_SOURCE_DIR}/testing/SkipOrFail.cmake)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}"
                                            SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
