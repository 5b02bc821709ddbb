# ORLINTH_FUZZ builds the libFuzzer programs of tests/fuzz, with the whole program under AddressSanitizer
# and UndefinedBehaviorSanitizer so that a fault shows where it happens. It needs clang; scripts/fuzz.sh
# configures such a build in build/fuzz/ (CMakePresets.json's "fuzz").
option(ORLINTH_FUZZ "Build the libFuzzer programs, everything under ASan and UBSan (clang only)" OFF)
if(ORLINTH_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ORLINTH_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    set(orlinth_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(orlinth_policy INTERFACE ${orlinth_sanitizers} -fsanitize=fuzzer-no-link)
    target_link_options(orlinth_policy INTERFACE ${orlinth_sanitizers})
endif()
