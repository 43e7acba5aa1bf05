"""product_matrix_gp against the time NumPy needs to create and fill an array
of the same shape (np.ones), measured in the same run.

dim 10 (int64 build): a full multivector over all 1024 ids -> 1024 x 1024.
dim 6 (float64 build): a full multivector over all 64 ids -> 64 x 64.
Also the inner and outer products (the rule accepts few cells), the masked
and stacked forms.
Run: .venv/bin/python bench/bench_product_matrix.py   (VORN_BUILD_DIR=build-... for a dev build)
"""
import numpy as np

from common import best, mv, row_printer, use_dev_build

use_dev_build()

import vorn_dim6_sig0_float64 as d6  # noqa: E402
import vorn_dim10_sig0_int64 as d10  # noqa: E402

row = row_printer(46, 10, 22, 9, digits=1)


def main():
    print(f"{'case':<46}{'time':>12}  {'floor':<22}{'time':>11}{'ratio':>8}")
    for mod, n, dtype, number in [(d10, 1024, np.int64, 20), (d6, 64, np.float64, 2000)]:
        ids = list(range(n))
        a = mv(mod, {i: (i % 7) - 3 or 1 for i in ids})
        floor = best(lambda: np.ones((n, n), dtype=dtype), number)
        label = f"dim{mod.VECTOR_SPACE_DIM}"
        row(f"{label} product_matrix_gp full", best(lambda: mod.product_matrix_gp(a, ids, ids), number),
            f"np.ones(({n},{n}))", floor)
        row(f"{label} product_matrix_gp full, X A, rev/conj",
            best(lambda: mod.product_matrix_gp(a, ids, ids, False, "rev", "conj"), number),
            f"np.ones(({n},{n}))", floor)
        row(f"{label} product_matrix_gp_masked full", best(lambda: mod.product_matrix_gp_masked(a, ids, ids, ids), number),
            f"np.ones(({n},{n}))", floor)
        row(f"{label} product_matrix_ip full", best(lambda: mod.product_matrix_ip(a, ids, ids), number),
            f"np.ones(({n},{n}))", floor)
        row(f"{label} product_matrix_op full", best(lambda: mod.product_matrix_op(a, ids, ids), number),
            f"np.ones(({n},{n}))", floor)
        two = [a, a]
        floor2 = best(lambda: np.ones((2 * n, n), dtype=dtype), number)
        row(f"{label} product_matrix_array_gp [a, a]", best(lambda: mod.product_matrix_array_gp(two, ids, ids), number),
            f"np.ones(({2 * n},{n}))", floor2)


if __name__ == "__main__":
    main()
