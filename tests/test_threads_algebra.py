"""Long algebra calls run without the interpreter lock while other threads
change, replace or drop their arguments: every result must be the result for
one whole state of the arguments, never a mix, and nothing may crash.

Each case is sized above the size from which its call releases the lock. The
expected outcomes, one per whole state an argument passes through, are
computed first, on one thread, by the same functions; a result read from an
argument that another thread was changing matches none of them (or, in the
sanitizer build, is reported as a read of freed memory).
"""
import random
import sys
import threading

import numpy as np
import pytest

from conftest import find_build

CALLS = 40  # per worker thread


def outcome(fn):
    """The call's result in a comparable form, or its error's type and text."""
    try:
        return "ok", _plain(fn())
    except Exception as e:  # the error must be the one a whole state gives
        return "error", type(e).__name__, str(e)


def _plain(x):
    if hasattr(x, "to_dict"):
        return tuple(sorted(x.to_dict().items()))
    if isinstance(x, np.ndarray):
        return x.shape, x.dtype.str, x.tobytes()
    if isinstance(x, (list, tuple)):
        return tuple(_plain(y) for y in x)
    return x


def run_threads(workers, changers):
    """Runs the worker functions (each returns its outcomes) beside the
    changer functions, which loop until every worker is done."""
    done = threading.Event()
    results, failures = [], []

    def work(fn):
        try:
            results.append(fn())
        except BaseException as e:  # reported below, not lost in the thread
            failures.append(e)

    def change(fn):
        try:
            while not done.is_set():
                fn()
        except BaseException as e:
            failures.append(e)

    changing = [threading.Thread(target=change, args=(fn,)) for fn in changers]
    working = [threading.Thread(target=work, args=(fn,)) for fn in workers]
    # The changers run Python code throughout: hand the lock over often, so
    # that a worker waits little for it after each call.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        for t in changing + working:
            t.start()
        for t in working:
            t.join()
        done.set()
        for t in changing:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert not failures, failures
    return [o for r in results for o in r]


def ints(rng, ids, low=-9, high=9):
    return {i: rng.randint(low, high) or 1 for i in ids}


def floats(rng, ids):
    return {i: rng.uniform(0.5, 2.0) * rng.choice((-1, 1)) for i in ids}


def vectors_op(mod, rng, n, k, value):
    """A grade-k blade: the outer product of k random vectors of an n-D algebra."""
    x = None
    for _ in range(k):
        v = mod.DynMV()
        v.from_dict({1 << i: value(rng) for i in range(n)})
        x = v if x is None else mod.op(x, v)
    return x


def vectors_gp(mod, rng, n, k):
    x = None
    for _ in range(k):
        v = mod.DynMV()
        v.from_dict({1 << i: rng.uniform(-1, 1) for i in range(n)})
        x = v if x is None else mod.gp(x, v)
    return x


def mv(mod, coeffs):
    x = mod.DynMV()
    x.from_dict(coeffs)
    return x


# Each case: (name, builder). The builder takes a random source and returns
# (module, call, states): call(a) makes the long call with `a` as its changing
# argument, states are the {id: value} dicts `a` takes in turn.
def _d10():
    return find_build(10, 0, "int64").mod


def case_gp(rng):
    d = _d10()
    b = mv(d, ints(rng, rng.sample(range(1024), 128)))
    states = [ints(rng, rng.sample(range(1024), 128)) for _ in range(3)]
    return d, lambda a: d.gp(a, b), states


def case_gp_conj(rng):
    d = _d10()
    b = mv(d, ints(rng, rng.sample(range(1024), 128)))
    states = [ints(rng, rng.sample(range(1024), 128)) for _ in range(3)]
    return d, lambda a: d.gp_conj(b, True, a, False), states


def case_gp_mod(rng):
    d = _d10()
    b = mv(d, ints(rng, rng.sample(range(1024), 128), -10**6, 10**6))
    states = [ints(rng, rng.sample(range(1024), 128), -10**6, 10**6) for _ in range(3)]
    return d, lambda a: d.gp_mod(a, b, 1000003), states


def case_inv_mod(rng):
    d = _d10()
    # ids of rank 6: a closure of 64 blades
    ids = [0, 1, 2, 4, 8, 16, 32]
    return d, lambda a: d.inv(a, 1000003), [ints(rng, ids, -50, 50) for _ in range(3)]


def case_inv(rng):
    d = find_build(6, 0, "float64").mod
    return d, d.inv, [floats(rng, range(64)) for _ in range(3)]


def case_solve_mod(rng):
    d = _d10()
    # ids closed under the product: a square system with a unique solution
    ids = sorted({x ^ y ^ z for x in (0, 1, 6) for y in (0, 24, 96) for z in (0, 384)} | {1 ^ 6, 24 ^ 96})
    ids = sorted({p ^ q for p in ids for q in ids})
    y = mv(d, {0: 1})
    states = [ints(rng, rng.sample(ids, 16), -50, 50) for _ in range(3)]
    return d, lambda a: d.solve_mod(a, y, ids, ids, 1000003), states


def _blade_states(d, rng, k, count=3):
    return [vectors_op(d, rng, 10, k, lambda r: r.randint(1, 5)).to_dict() for _ in range(count)]


def case_join(rng):
    d = _d10()
    b = vectors_op(d, rng, 10, 3, lambda r: r.randint(1, 5))
    return d, lambda a: d.join(a, b), _blade_states(d, rng, 3)


def case_meet(rng):
    d = _d10()
    b = vectors_op(d, rng, 10, 4, lambda r: r.randint(1, 5))
    return d, lambda a: d.meet(b, a), _blade_states(d, rng, 4)


def case_blade_factorize(rng):
    d = _d10()
    return d, d.blade_factorize, _blade_states(d, rng, 5)


def case_blade_factorize_versor(rng):
    d = find_build(6, 0, "float64").mod
    return d, d.blade_factorize_versor, [vectors_gp(d, rng, 6, 6).to_dict() for _ in range(3)]


def case_product_matrix(rng):
    d = _d10()
    ids = sorted(rng.sample(range(1024), 128))
    states = [ints(rng, rng.sample(range(1024), 128)) for _ in range(3)]
    return d, lambda a: d.product_matrix_gp(a, ids, ids, False, "rev", "id"), states


def case_product_matrix_masked(rng):
    d = _d10()
    ids = sorted(rng.sample(range(1024), 128))
    a_ids = sorted(rng.sample(range(1024), 512))
    states = [ints(rng, rng.sample(range(1024), 128)) for _ in range(3)]
    return d, lambda a: d.product_matrix_ip_masked(a, a_ids, ids, ids), states


def case_product_matrix_array(rng):
    d = _d10()
    ids = sorted(rng.sample(range(1024), 96))
    other = mv(d, ints(rng, rng.sample(range(1024), 64)))
    states = [ints(rng, rng.sample(range(1024), 64)) for _ in range(3)]
    return d, lambda a: d.product_matrix_array_op([a, other, a], ids, ids), states


def case_prediction(rng):
    d = _d10()
    cols = sorted(rng.sample(range(1024), 16))
    states = [ints(rng, rng.sample(range(1024), 64)) for _ in range(3)]
    return d, lambda a: d.product_blade_mask_gp(a, cols, True, True), states


def case_to_matrix_batch(rng):
    d = _d10()
    ids = sorted(rng.sample(range(1024), 256))
    others = [mv(d, ints(rng, rng.sample(ids, 32))) for _ in range(63)]
    states = [ints(rng, rng.sample(ids, 64)) for _ in range(3)]
    return d, lambda a: d.to_matrix_batch([a] + others, ids), states


CASES = {f.__name__[5:]: f for f in (
    case_gp, case_gp_conj, case_gp_mod, case_inv_mod, case_inv, case_solve_mod, case_join, case_meet,
    case_blade_factorize, case_blade_factorize_versor, case_product_matrix, case_product_matrix_masked,
    case_product_matrix_array, case_prediction, case_to_matrix_batch)}


def _with_zeros(state, rng, count):
    """The state with stored zeros added, for prune to remove."""
    # Low ids: no new blades for the inverse's closure, which counts them.
    zeros = {i: 0 for i in rng.sample(range(min(count, 64)), 8) if i not in state}
    return {**state, **zeros}


@pytest.mark.parametrize("name", CASES)
def test_arguments_changed_in_place(name):
    """Other threads replace the argument with from_dict, reset it and prune it
    while the calls run."""
    rng = random.Random(name)
    mod, call, states = CASES[name](rng)
    count = mod.ALGEBRA_DIM
    zeroed = [_with_zeros(s, rng, count) for s in states]
    # The changer's steps, each leaving `a` in a whole state.
    steps = []
    for s, z in zip(states, zeroed):
        steps += [("from_dict", s), ("reset", None), ("from_dict", z), ("prune", None)]
    expected = set()
    probe = mod.DynMV()
    for op, arg in steps:
        getattr(probe, op)(*([arg] if arg is not None else []))
        expected.add(outcome(lambda: call(probe)))

    a = mod.DynMV()
    a.from_dict(states[0])
    position = [0]

    def changer():
        op, arg = steps[position[0] % len(steps)]
        position[0] += 1
        getattr(a, op)(*([arg] if arg is not None else []))

    def worker():
        return [outcome(lambda: call(a)) for _ in range(CALLS)]

    seen = run_threads([worker, worker], [changer])
    assert all(o in expected for o in seen), [o[:2] for o in seen if o not in expected][:3]


@pytest.mark.parametrize("name", ["gp", "inv", "join", "product_matrix"])
def test_arguments_dropped(name):
    """A changer thread replaces the only other reference to the argument with
    a new multivector each time: the old one is dropped while calls run."""
    rng = random.Random(name)
    mod, call, states = CASES[name](rng)
    expected = {outcome(lambda s=s: call(mv(mod, s))) for s in states}
    slot = [mv(mod, states[0])]
    position = [0]

    def changer():
        position[0] += 1
        slot[0] = mv(mod, states[position[0] % len(states)])

    def worker():
        return [outcome(lambda: call(slot[0])) for _ in range(CALLS)]

    seen = run_threads([worker, worker], [changer])
    assert all(o in expected for o in seen)


@pytest.mark.parametrize("layout", ["C", "F"])
@pytest.mark.parametrize("batch", [True, False])
def test_arrays_written(batch, layout):
    """from_matrix_batch and from_matrix read an array passed in, of the
    coefficient type (so not converted into a copy), while another thread
    overwrites its elements with those of another state. The overwrite is one
    memory copy under the interpreter lock, so every state an unprotected
    read could see half of is a whole state for the lock-holding caller."""
    d = find_build(10, 0, "int64").mod
    rng = random.Random(f"{batch}{layout}")
    ids = sorted(rng.sample(range(1024), 256))
    cols = 64 if batch else 1
    # Mostly zeros, which are not stored: the results stay quick to compare.
    states = [np.array([[rng.choice((0,) * 7 + (rng.randint(1, 9),)) for _ in range(cols)] for _ in ids],
                       dtype=np.int64, order=layout) for _ in range(3)]
    call = (lambda x: d.from_matrix_batch(x, ids)) if batch else (lambda x: d.from_matrix(x, ids))
    expected = {outcome(lambda s=s: call(s)) for s in states}
    arr = states[0].copy(order=layout)
    # One byte view of the whole buffer: its slice assignment is a single
    # memcpy, which holds the lock throughout (NumPy's own copies may not).
    flat = memoryview(arr.T if layout == "F" else arr).cast("B")
    raw = [(s.T if layout == "F" else s).tobytes() for s in states]
    position = [0]

    def changer():
        position[0] += 1
        flat[:] = raw[position[0] % len(raw)]

    def worker():
        return [outcome(lambda: call(arr)) for _ in range(CALLS)]

    seen = run_threads([worker, worker], [changer])
    assert all(o in expected for o in seen)
