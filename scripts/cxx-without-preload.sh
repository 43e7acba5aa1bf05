#!/bin/sh
# The C++ compiler for tests run under a preloaded sanitizer runtime: the
# compiler itself runs without it (LeakSanitizer would report the compiler's
# deliberate leaks); the programs it builds still run with it.
unset LD_PRELOAD
exec "${VORN_REAL_CXX:-g++}" "$@"
