"""Versor factorization: worked examples, the pass limit, eps (and its
int64 truncation), and the error chains."""
import math

import pytest

FV729 = "Qel::GA::FactorizeVersor, line 729: FactorizeVersor: exceeded maximum iteration count (degenerate versor)"
FV798 = "Qel::GA::FactorizeVersor, line 798: FactorizeVersor: factor magnitude below threshold (degenerate versor)"
FV829 = "Qel::GA::FactorizeVersor, line 829: Error factorizing versor"


def fv(b, coeffs, *args, **kw):
    scale, factors = b.mod.blade_factorize_versor(b.mv(coeffs), *args, **kw)
    return scale.to_dict(), [f.to_dict() for f in factors]


@pytest.mark.parametrize(
    "coeffs, expected",
    [
        ({}, ({0: 1}, [])),
        ({0: 3}, ({0: 3}, [])),
        ({1: 2}, ({0: 2}, [{1: 1}])),
        ({3: 1}, ({0: 1}, [{2: 1}, {1: 1}])),
    ],
)
def test_small_versors(build, coeffs, expected):
    conv = int if build.is_int else float
    scale, fs = expected
    assert fv(build, {k: conv(v) for k, v in coeffs.items()}) == (
        {k: conv(v) for k, v in scale.items()},
        [{k: conv(v) for k, v in f.items()} for f in fs],
    )


def test_float_examples(get_build):
    b = get_build(5, 16, "float64")
    assert fv(b, {16: 2.0}) == ({0: -2.0}, [{16: 1.0}])
    assert fv(b, {0: 1e-13}) == ({0: 1.0}, [])
    # the e12 part is within eps and removed in pass one; it stays a stored zero in R only
    assert fv(b, {0: 1.0, 3: 1e-7}, 1e-6) == ({0: 1.0}, [])


def test_rotor(float_build):
    b = float_build
    t = math.pi / 3
    c, s = math.cos(t), math.sin(t)
    scale, fs = fv(b, {0: c, 3: s})
    assert fs == [{2: 1.0}, {1: s, 2: c}]
    assert list(scale) == [0] and scale[0] == pytest.approx(s * s + c * c, abs=1e-15)
    # three passes: two peels and the final one that finds no top grade
    with pytest.raises(RuntimeError) as err:
        fv(b, {0: c, 3: s}, 1e-6, 2)
    assert str(err.value) == FV729 + "\n" + FV829
    assert fv(b, {0: c, 3: s}, 1e-6, 3) == (scale, fs)
    assert fv(b, {0: c, 3: s}, max_iterations=-1) == (scale, fs)


def test_defaults(build):
    one = 1 if build.is_int else 1.0
    x = {3: one, 0: one}
    assert fv(build, x) == fv(build, x, 1e-06, 64) == fv(build, x, eps=1e-06, max_iterations=64)


def test_zero_passes_always_fail(build):
    with pytest.raises(RuntimeError) as err:
        fv(build, {}, 1e-6, 0)
    assert str(err.value) == FV729 + "\n" + FV829


def test_factor_within_eps(float_build):
    # |3 e1| = 3 exceeds eps 2, but the unit factor's magnitude 1 does not
    with pytest.raises(RuntimeError) as err:
        fv(float_build, {1: 3.0}, 2.0)
    assert str(err.value) == FV798 + "\n" + FV829


@pytest.mark.parametrize(
    "eps, expected",
    [
        (0.9, ({0: 3}, [{1: 1}])),  # eps 0: peel 3 e1 -> e1, scale 3
        (2.5, "798"),  # eps 2: |e1| = 1 <= 2
        (3.5, ({0: 1}, [])),  # eps 3: |3 e1| <= 3, the top grade is removed
        (-0.9, ({0: 3}, [{1: 1}])),
    ],
)
def test_int64_eps_truncates(int_build, eps, expected):
    if expected == "798":
        with pytest.raises(RuntimeError) as err:
            fv(int_build, {1: 3}, eps)
        assert str(err.value) == FV798 + "\n" + FV829
    else:
        assert fv(int_build, {1: 3}, eps) == expected


def test_int64_unit_factor_truncates_to_zeros(int_build):
    with pytest.raises(RuntimeError) as err:
        fv(int_build, {1: 3, 2: 4}, 0.0)
    assert str(err.value) == FV798 + "\n" + FV829


@pytest.mark.parametrize("eps", [math.nan, math.inf, -math.inf, 1e19, -1e19, 2.0 ** 63])
def test_int64_eps_without_integer_value(int_build, eps):
    with pytest.raises(ValueError, match="eps"):
        fv(int_build, {1: 1}, eps)


def test_int64_eps_edge_of_range(int_build):
    # -2^63 is representable: every magnitude exceeds it
    assert fv(int_build, {1: 1}, -(2.0 ** 63)) == ({0: 1}, [{1: 1}])


@pytest.mark.parametrize(
    "kwargs", [{"max_iterations": 2 ** 31}, {"max_iterations": 3.0}, {"eps": "1"}, {"max_iterations": None}]
)
def test_argument_conversion(build, kwargs):
    with pytest.raises(TypeError):
        build.mod.blade_factorize_versor(build.mv({}), **kwargs)


def test_nan_eps_in_float_builds(float_build):
    # nothing is <= NaN: every pass peels
    assert fv(float_build, {1: 2.0}, math.nan) == ({0: 2.0}, [{1: 1.0}])
