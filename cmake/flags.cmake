# The compile flags every C++ build of the project shares, per compiler: the
# modules, the benchmark helpers and the C++ checks (tests/cpp_checks.py reads
# VORN_CXX_STANDARD and the VORN_*_FLAGS lists below, so keep each a plain
# list).

set(VORN_CXX_STANDARD 20)

# Results must not depend on whether the compiler fuses multiply and add.
set(VORN_GNU_CXX_FLAGS -Wall -Wextra -ffp-contract=off)
# Clang's budget for one compile-time evaluation, lowered to MSVC's default,
# so that the compile-time checks are known to fit it.
set(VORN_CLANG_CXX_FLAGS -fconstexpr-steps=100000)
# /fp:precise does not contract either (MSVC 2022 contracts only with
# /fp:contract or /fp:fast).
set(VORN_MSVC_CXX_FLAGS /W4 /permissive- /Zc:__cplusplus /utf-8 /EHsc /fp:precise)

# The sanitizer configuration (GCC and Clang), for compiling and linking.
# float-cast-overflow is not part of GCC's "undefined" group; the libstdc++
# assertions and vector annotations catch indexing past size() inside
# capacity; the library's own stated preconditions (VORN_EXPECTS,
# common/expects.hpp) are checked too.
set(VORN_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -D_GLIBCXX_ASSERTIONS -D_GLIBCXX_SANITIZE_VECTOR -DVORN_CHECK_PRECONDITIONS)
# Clang links its runtime into programs statically unless told otherwise; the
# shared one is the one preloaded into the interpreter, and one process takes
# one runtime.
set(VORN_CLANG_SANITIZE_LINK_FLAGS -shared-libsan)

if(MSVC)
  set(VORN_CXX_FLAGS ${VORN_MSVC_CXX_FLAGS})
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VORN_CXX_FLAGS ${VORN_GNU_CXX_FLAGS} ${VORN_CLANG_CXX_FLAGS})
else()
  set(VORN_CXX_FLAGS ${VORN_GNU_CXX_FLAGS})
endif()

# GCC and Clang take the standard C++ forms of common/compiler.hpp too, as
# every other compiler does, so that those forms are built and tested.
option(VORN_PORTABLE "Use only the standard C++ forms of common/compiler.hpp" OFF)
if(VORN_PORTABLE)
  list(APPEND VORN_CXX_FLAGS -DVORN_PORTABLE)
endif()
