# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any report aborts the process.
if(VT_SANITIZE)
    set(VT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
    add_compile_options(${VT_SANITIZER_FLAGS})
    add_link_options(${VT_SANITIZER_FLAGS})
endif()
