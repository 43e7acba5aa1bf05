#include <pybind11/pybind11.h>
namespace py = pybind11;
PYBIND11_MODULE(VORN_MODULE, m) { (void)m; }
