# The compile flags every C++ build of the project shares: the modules, the
# benchmark helpers and the C++ checks (tests/cpp_checks.py reads the set()
# lines below, so keep each a plain list).

set(VORN_CXX_STANDARD 20)

# Results must not depend on whether the compiler fuses multiply and add.
set(VORN_CXX_FLAGS -Wall -Wextra -ffp-contract=off)

# The sanitizer configuration, for compiling and linking. float-cast-overflow
# is not part of GCC's "undefined" group; the libstdc++ assertions and vector
# annotations catch indexing past size() inside capacity; the library's own
# stated preconditions (VORN_EXPECTS, common/expects.hpp) are checked too.
set(VORN_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -D_GLIBCXX_ASSERTIONS -D_GLIBCXX_SANITIZE_VECTOR -DVORN_CHECK_PRECONDITIONS)
