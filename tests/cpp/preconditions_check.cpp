// The stated preconditions (VORN_EXPECTS) as a build configures them; built
// and run by tests/test_preconditions.py, which knows what each build must do.
//   (no argument)  prints how often a condition with a side effect was
//                  evaluated: 1 where preconditions are checked, 0 elsewhere
//   aliased        calls the geometric product with its result as the left
//                  operand, which a checked build must refuse by aborting
#include <cstdio>
#include <cstring>

#include "common/expects.hpp"
#include "ga/products.hpp"

using MV = Qel::GA::CDynamicMultivector<double, Qel::GA::CBlade<3, 0>>;

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "aliased") == 0) {
        MV x, y;
        x.SetValue(1.0, 1);
        y.SetValue(2.0, 2);
        Qel::GA::GeometricProduct(x, x, y);
        std::printf("survived with %zu entries\n", x.size());
        return 0;
    }
    int evaluated = 0;
    VORN_EXPECTS(++evaluated == 1);
    std::printf("%d\n", evaluated);
    return 0;
}
