# The decoder core's sources (relative to piz/) and the warnings piz/ builds
# with. The module (piz/CMakeLists.txt), the benchmark module
# (bench/CMakeLists.txt) and the fuzz target (piz/fuzz/run_fuzz.sh reads the
# set() lines below, so keep each a plain list) all take them from here.

set(VORN_PIZ_CORE_SOURCES
    chunk.cpp
    huffman.cpp
    huffman_code_lengths.cpp
    huffman_table.cpp
    huffman_fast_reader.cpp
    huffman_exact_reader.cpp)

# The decoder reads outside input: a silent narrowing or sign change there is
# a wrong index, so these are errors for the vorn_piz target where the build
# is tested (GCC, Clang). MSVC's spelling: /W4 has the narrowing and shadowing
# warnings, C4242 and C4365 add the ones it leaves off.
set(VORN_PIZ_GNU_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow)
set(VORN_PIZ_MSVC_WARNINGS /W4 /w44242 /w44365)
if(MSVC)
  set(VORN_PIZ_WARNINGS ${VORN_PIZ_MSVC_WARNINGS})
else()
  set(VORN_PIZ_WARNINGS ${VORN_PIZ_GNU_WARNINGS})
endif()

# The same list as full paths, for the CMake builds.
list(TRANSFORM VORN_PIZ_CORE_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/" OUTPUT_VARIABLE VORN_PIZ_CORE_PATHS)
