# One interface target carries the compiler settings that every library,
# executable and test of the project shares.
add_library(tunwick_common INTERFACE)
target_compile_features(tunwick_common INTERFACE cxx_std_20)
target_compile_definitions(tunwick_common INTERFACE
    TUNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG_OUTPUT>)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Scores are compared exactly in double arithmetic: no fused multiply-add.
    target_compile_options(tunwick_common INTERFACE
        -Wall -Wextra -Wpedantic -Wno-unused-parameter -ffp-contract=off)
elseif(MSVC)
    target_compile_options(tunwick_common INTERFACE /W4 /utf-8 /fp:precise)
endif()

if(TUNWICK_SANITIZE)
    target_compile_options(tunwick_common INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tunwick_common INTERFACE -fsanitize=address,undefined)
endif()
