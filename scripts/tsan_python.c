/* The interpreter's own main, linked with ThreadSanitizer's static runtime
   (scripts/tsan.sh): the runtime then starts before anything else in the
   process, as it must, and the instrumented modules find it in this
   executable. The interpreter itself stays uninstrumented. */
#include <Python.h>

int main(int argc, char** argv) { return Py_BytesMain(argc, argv); }
