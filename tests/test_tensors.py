"""Product tensors O[k, i, j]: worked values, the defining contraction, shapes, name checks."""
import itertools
import random

import numpy as np
import pytest

from conftest import skip_unless_address_space_can_be_capped

PRODUCTS = ["gp", "ip", "op"]
INVOLUTIONS = ["id", "rev", "conj"]


def tensor(mod, product):
    return getattr(mod, f"product_tensor_{product}")


# (product, args, kwargs, value of the single element) in the N = 5, S = 16 build
WORKED = [
    ("gp", ([1], [2], [3]), {}, 1),
    ("gp", ([1], [2], [3]), {"left_to_right": False}, -1),  # e2 e1 = -e12
    ("gp", ([1], [2], [3]), {"c_inv": "rev"}, -1),
    ("gp", ([1], [2], [3]), {"left_inv": "rev"}, 1),
    ("gp", ([16], [16], [0]), {}, -1),  # e5 e5 = -1
    ("gp", ([16], [16], [0]), {"left_inv": "conj"}, 1),
    ("gp", ([1], [1], [0]), {}, 1),
    ("op", ([1], [1], [0]), {}, 0),  # shared factor
    ("ip", ([0], [1], [1]), {}, 0),  # scalar operand
    ("gp", ([1], [2], [0]), {}, 0),  # product blade outside c_ids
    ("ip", ([1], [3], [2]), {}, 1),
    ("ip", ([3], [1], [2]), {}, -1),  # e12 . e1 = -e2
    ("op", ([2], [1], [3]), {}, -1),
]


@pytest.mark.parametrize("product,args,kwargs,value", WORKED)
def test_worked_values(dim5, product, args, kwargs, value):
    out = tensor(dim5.mod, product)(*args, **kwargs)
    assert out.shape == (1, 1, 1)
    assert out.dtype == np.float64
    assert out[0, 0, 0] == value


def test_without_signature_e1_squares_to_one(build):
    if build.s & 1:
        pytest.skip("e1 squares to -1 here")
    out = build.mod.product_tensor_gp([1], [1], [0])
    assert out.tolist() == [[[1]]]


def test_index_follows_ascending_ids_not_list_order(dim5):
    out = dim5.mod.product_tensor_gp([2, 1, 2], [1], [3, 0])
    # rows: c = 0, 3; columns: a = 1, 2
    assert out.shape == (2, 2, 1)
    assert out[:, :, 0].tolist() == [[1, 0], [0, -1]]


@pytest.mark.parametrize(
    "a_ids,b_ids,c_ids,shape",
    [
        ([], [1, 2], [0, 3, 2], (3, 0, 2)),
        ([1, 2], [1, 2], [], (0, 2, 2)),
        ([1], [], [1], (1, 1, 0)),
        ([], [], [], (0, 0, 0)),
    ],
)
@pytest.mark.parametrize("product", PRODUCTS)
def test_empty_sets_keep_their_shape(build, product, a_ids, b_ids, c_ids, shape):
    out = tensor(build.mod, product)(a_ids, b_ids, c_ids)
    assert out.shape == shape
    assert out.size == 0
    assert out.dtype == (np.int64 if build.is_int else np.float64)


def test_result_array(build):
    out = build.mod.product_tensor_op([0, 1, 2], [1, 2], list(range(4)))
    assert out.dtype == (np.int64 if build.is_int else np.float64)
    assert out.flags.c_contiguous and out.flags.writeable and out.flags.owndata
    assert set(np.unique(out).tolist()) <= {-1, 0, 1}


# ---------------------------------------------------------------------------
# Defining property: contracting O with x and y gives the module's own product

def coefficients(mv, ids):
    d = mv.to_dict()
    return np.array([d.get(i, 0) for i in ids])


def involute(mod, name, x):
    return x if name == "id" else getattr(mod, name)(x)


def random_ids(rng, n, most):
    """Up to `most` distinct ids in ascending order (never empty)."""
    return sorted(rng.sample(range(1 << n), min(1 << n, rng.randint(1, most))))


@pytest.mark.parametrize("product", PRODUCTS)
def test_contraction_equals_the_product(build, product):
    m = build.mod
    rng = random.Random(f"{build.name}-{product}")
    dtype = np.int64 if build.is_int else np.float64
    for trial, (li, ri, ci) in enumerate(itertools.product(INVOLUTIONS, repeat=3)):
        a_ids = random_ids(rng, build.n, 16)
        b_ids = random_ids(rng, build.n, 16)
        c_ids = sorted(i for i in range(build.count) if rng.random() < 0.8)
        # shuffled lists with repetitions: the sets, not the lists, define the axes
        a_list = rng.sample(a_ids, len(a_ids)) + a_ids[:2]
        x = build.mv({i: rng.randint(-5, 5) for i in a_ids})
        y = build.mv({i: rng.randint(-5, 5) for i in b_ids})
        xv, yv = coefficients(x, a_ids), coefficients(y, b_ids)
        xi, yi = involute(m, li, x), involute(m, ri, y)
        for ltr in (True, False):
            O = tensor(m, product)(a_list, b_ids, c_ids, ltr, li, ri, ci)
            assert O.shape == (len(c_ids), len(a_ids), len(b_ids))
            prod = getattr(m, product)(xi, yi) if ltr else getattr(m, product)(yi, xi)
            expected = coefficients(involute(m, ci, prod), c_ids).astype(dtype)
            got = np.einsum("kij,i,j->k", O, xv.astype(dtype), yv.astype(dtype))
            assert np.array_equal(got, expected), (trial, li, ri, ci, ltr)


def test_every_pair_lands_once(get_build):
    """With CSet the whole algebra, each GP pair writes exactly one +-1."""
    b = get_build(4, 8, "float64")
    everything = list(range(b.count))
    O = b.mod.product_tensor_gp(everything, everything, everything)
    assert np.array_equal(np.abs(O).sum(axis=0), np.ones((b.count, b.count)))
    for i, j in itertools.product(range(b.count), repeat=2):
        assert O[i ^ j, i, j] != 0


# ---------------------------------------------------------------------------
# The product and involution names

@pytest.mark.parametrize("function", PRODUCTS)
@pytest.mark.parametrize("product", PRODUCTS)
def test_product_argument_alone_selects_the_product(dim5, function, product):
    ids = list(range(8))
    got = tensor(dim5.mod, function)(ids, ids, ids, _product=product)
    assert np.array_equal(got, tensor(dim5.mod, product)(ids, ids, ids))


@pytest.mark.parametrize(
    "kwargs,message",
    [
        ({"_product": "GP"}, "Unknown product: GP"),
        ({"_product": ""}, "Unknown product: "),
        ({"left_inv": "Rev"}, "Unknown involution: Rev"),
        ({"left_inv": "Rev", "_product": "x"}, "Unknown involution: Rev"),
        ({"right_inv": "rev ", "_product": "x"}, "Unknown involution: rev "),
        ({"c_inv": "reverse", "_product": "x"}, "Unknown involution: reverse"),
        ({"left_inv": "a", "right_inv": "b", "c_inv": "c"}, "Unknown involution: a"),
        ({"right_inv": "b", "c_inv": "c"}, "Unknown involution: b"),
        ({"c_inv": "ID"}, "Unknown involution: ID"),
    ],
)
def test_names_are_checked_in_order(build, kwargs, message):
    with pytest.raises(RuntimeError) as info:
        build.mod.product_tensor_gp([1], [1], [0], **kwargs)
    assert str(info.value) == message


def test_names_accept_bytes(dim5):
    out = dim5.mod.product_tensor_gp([1], [2], [3], c_inv=b"rev", _product=bytearray(b"gp"))
    assert out.tolist() == [[[-1]]]


@pytest.mark.parametrize("position", [0, 1, 2])
def test_id_at_or_above_the_limit_is_refused(build, position):
    args = [[0], [0], [0]]
    args[position] = [1, build.count]
    with pytest.raises(ValueError, match=rf"{build.count}\b.*{build.count}"):
        build.mod.product_tensor_ip(*args)
    with pytest.raises(ValueError):  # before the names are looked at
        build.mod.product_tensor_ip(*args, left_inv="bad")


@pytest.mark.parametrize("bad", [[1.5], [-1], "01", None])
def test_unconvertible_arguments(dim5, bad):
    with pytest.raises(TypeError):
        dim5.mod.product_tensor_gp(bad, [0], [0])
    with pytest.raises(TypeError):
        dim5.mod.product_tensor_gp([0], [0], [0], left_inv=1)


DOCS = [
    ("product_tensor_gp", "gp", "Build the 3D geometric-product tensor O[k,i,j] from blade masks."),
    ("product_tensor_ip", "ip", "Build the 3D inner-product tensor O[k,i,j] from blade masks."),
    ("product_tensor_op", "op", "Build the 3D outer-product tensor O[k,i,j] from blade masks."),
]


def test_registration_names_defaults_and_docstrings(build):
    names = [n for n in vars(build.mod) if n.startswith("product_tensor")]
    assert names == [d[0] for d in DOCS]
    assert list(vars(build.mod))[-3:] == names
    for name, product, doc in DOCS:
        text = getattr(build.mod, name).__doc__
        assert text.endswith("\n\n" + doc + "\n")
        head = text.split("\n", 1)[0]
        args = [p.split(":")[0].strip() for p in head[head.index("(") + 1:head.rindex(")")].split(", ")]
        assert args == ["a_ids", "b_ids", "c_ids", "left_to_right", "left_inv", "right_inv", "c_inv", "_product"]
        for default in ("left_to_right: bool = True", "left_inv: str = 'id'", "right_inv: str = 'id'",
                        "c_inv: str = 'id'", f"_product: str = '{product}'"):
            assert default in head


def test_tensor_too_large_raises_memory_error(get_build):
    """All 1024^3 elements of the dim-10 tensor (8 GiB) under a 2 GiB address-space cap."""
    import os
    import subprocess
    import sys

    skip_unless_address_space_can_be_capped()
    code = (
        f"import resource, {get_build(10, 0, 'int64').name} as m\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "ids = list(range(1024))\n"
        "try:\n"
        "    m.product_tensor_gp(ids, ids, ids)\n"
        "except MemoryError:\n"
        "    print('MemoryError')\n"
    )
    env = {"PYTHONPATH": ":".join(p for p in sys.path if p)}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert out.stdout.strip() == "MemoryError", out.stderr
