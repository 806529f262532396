# One sanitizer set for the whole build. VT_SANITIZE: AddressSanitizer and
# UndefinedBehaviorSanitizer; any report aborts the process. VT_SANITIZE_THREAD: ThreadSanitizer;
# any report fails the process at its exit.
if(VT_SANITIZE AND VT_SANITIZE_THREAD)
    message(FATAL_ERROR "VT_SANITIZE and VT_SANITIZE_THREAD exclude each other")
endif()
if(VT_SANITIZE)
    set(VT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
elseif(VT_SANITIZE_THREAD)
    set(VT_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
add_compile_options(${VT_SANITIZER_FLAGS})
add_link_options(${VT_SANITIZER_FLAGS})
# Every library and program links the timed-lock stand-in and keeps its own hidden copy.
if(VT_SANITIZE_THREAD)
    add_library(vt_tsan_clocklock STATIC ${CMAKE_CURRENT_LIST_DIR}/TsanClockLock.cpp)
    link_libraries(vt_tsan_clocklock)
endif()
