# Builds the modules for 64-bit ARM Linux with Debian's cross GCC against a
# target root that holds the target's CPython 3.13 (its headers and its
# sysconfig data), e.g. the one scripts/target_python.sh makes:
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-aarch64.cmake \
#         -DVORN_TARGET_ROOT=/path/to/root -Dpybind11_DIR=...
#
# The compiler keeps its own C library and headers; of the target's headers
# only CPython's are used.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VORN_TARGET_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-python-target.cmake)
