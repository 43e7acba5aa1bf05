# The part of a toolchain file shared by the Debian targets: set
# VORN_TARGET_TRIPLE (the multiarch name, also the cross GCC's prefix) and
# include this. VORN_TARGET_ROOT (cache variable or environment) is the
# target's root: its /usr/include/python3.13 and the multiarch folder beside
# it that holds pyconfig.h, and its sysconfig data for the extension suffix.
set(CMAKE_CXX_COMPILER ${VORN_TARGET_TRIPLE}-g++)

if(NOT VORN_TARGET_ROOT AND DEFINED ENV{VORN_TARGET_ROOT})
  set(VORN_TARGET_ROOT "$ENV{VORN_TARGET_ROOT}")
endif()
if(NOT VORN_TARGET_ROOT OR NOT EXISTS "${VORN_TARGET_ROOT}/usr/include/python3.13/Python.h")
  message(FATAL_ERROR "VORN_TARGET_ROOT (\"${VORN_TARGET_ROOT}\") must be a ${VORN_TARGET_TRIPLE} root with CPython 3.13's headers")
endif()
set(VORN_TARGET_ROOT "${VORN_TARGET_ROOT}" CACHE PATH "The target's root, with its CPython 3.13")
# try_compile projects see the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_TARGET_ROOT)

# Debian's python3.13/pyconfig.h includes <TRIPLE/python3.13/pyconfig.h>:
# a folder holding only that one, rather than the target's whole
# /usr/include ahead of the compiler's own C library headers.
set(_vorn_pyconfig "${CMAKE_BINARY_DIR}/target-pyconfig")
if(NOT EXISTS "${_vorn_pyconfig}/${VORN_TARGET_TRIPLE}/python3.13")
  file(MAKE_DIRECTORY "${_vorn_pyconfig}/${VORN_TARGET_TRIPLE}")
  file(CREATE_LINK "${VORN_TARGET_ROOT}/usr/include/${VORN_TARGET_TRIPLE}/python3.13"
       "${_vorn_pyconfig}/${VORN_TARGET_TRIPLE}/python3.13" SYMBOLIC)
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${_vorn_pyconfig}")
set(Python_INCLUDE_DIR "${VORN_TARGET_ROOT}/usr/include/python3.13" CACHE PATH "")

# The extension suffix the target's interpreter looks for, from its sysconfig data.
file(GLOB _vorn_sysconfig "${VORN_TARGET_ROOT}/usr/lib/python3.13/_sysconfigdata__*${VORN_TARGET_TRIPLE}.py")
list(GET _vorn_sysconfig 0 _vorn_sysconfig)
file(STRINGS "${_vorn_sysconfig}" _vorn_suffix REGEX "'EXT_SUFFIX': ")
string(REGEX REPLACE ".*'EXT_SUFFIX': '([^']*)'.*" "\\1" PYTHON_MODULE_EXT_SUFFIX "${_vorn_suffix}")

# Programs from the host (the build tools), everything else from the target.
set(CMAKE_FIND_ROOT_PATH "${VORN_TARGET_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# pybind11 is the host's (its headers are the same for every target).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
