"""Blade-set prediction and product tensors against floors measured in the same run.

prediction: complete GP prediction in dim 10 from a 32-blade multivector and a
            1-blade X; floors: blade_mask of the same multivector (the call and
            its argument conversion) and blade_mask of a multivector holding as
            many blades as the closure yields (the call plus a result list of the
            same length, no set arithmetic).
tensor:     product_tensor_gp over all 64 ids of dim 6 (64^3 float64 elements);
            memory floor: numpy filling a fresh array of that shape once (np.ones),
            what any builder writing every element of a new array must pay.
Run: .venv/bin/python bench/bench_prediction.py   (VORN_BUILD_DIR=build-... for a dev build)
"""
import random

import numpy as np

from common import best, row_printer, use_dev_build

use_dev_build()

import vorn_dim6_sig0_float64 as d6  # noqa: E402
import vorn_dim10_sig0_int64 as d10  # noqa: E402

row = row_printer(34, 11, 14, 10)


def main():
    rng = random.Random(0)
    print(f"{'case':<34}{'ours':>13}  {'floor':<14}{'':>12}{'ratio':>8}")

    a = d10.DynMV()
    a.from_dict({i: 1 for i in rng.sample(range(1024), 32)})
    for x in ([0], [rng.randrange(1024)]):
        predicted = d10.product_blade_mask_gp(a, x, True, True)
        ours = best(lambda: d10.product_blade_mask_gp(a, x, True, True), 2000)
        floor = best(lambda: d10.blade_mask(a, False), 2000)
        same_size = d10.DynMV()
        same_size.from_dict({i: 1 for i in predicted})
        list_floor = best(lambda: d10.blade_mask(same_size, False), 2000)
        row(f"gp closure dim10, 32 blades, X={x}", ours, "blade_mask", floor)
        row(f"  (closure holds {len(predicted)} ids)", ours, "same-size list", list_floor)
    one = best(lambda: d10.product_blade_mask_gp(a, [5], True, False), 2000)
    row("gp one pass dim10, 32 blades", one, "blade_mask", floor)

    ids = list(range(64))
    ours = best(lambda: d6.product_tensor_gp(ids, ids, ids), 200)
    floor = best(lambda: np.ones((64, 64, 64)), 200)
    row("product_tensor_gp dim6, all ids", ours, "np.ones", floor)
    ours_op = best(lambda: d6.product_tensor_op(ids, ids, ids), 200)
    row("product_tensor_op dim6, all ids", ours_op, "np.ones", floor)


if __name__ == "__main__":
    main()
