# Warnings for the project's own targets; third-party headers come in as system includes.
function(vt_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                                             -Wnon-virtual-dtor -Woverloaded-virtual)
endfunction()

# Exact floating-point results: no contraction into fused multiply-add, never fast-math.
function(vt_exact_float target)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
