"""No call leaks: memory stays flat over a few hundred thousand calls.

Each kind of call below (one function on fixed arguments, succeeding, or
failing the way its documentation says) is warmed up and then repeated in
BLOCKS blocks of CALLS calls. Over each block the interpreter's count of
allocated object blocks and the bytes malloc holds in use (glibc's mallinfo2,
which also sees every C++ allocation) are measured: one leaked object or
buffer per call adds CALLS of them in every block, so a kind fails when every
block grew beyond BLOCK_MARGIN blocks or MALLOC_MARGIN bytes. Over the whole
run, about 360000 calls, the resident set may grow by at most TOTAL_MARGIN.

Measured on this machine: per block at most 2 object blocks and under 2 KiB,
except one one-time step of about 940 KiB in one block (the allocators' own,
during the first few thousand keyword calls; 300000 further calls of that kind
add nothing); the resident set grew by 1.2 MiB over the whole run, while a
loop keeping one 16-byte object per call grows by 476 KiB per 20000 calls,
which over the whole run would be 8 MiB.

Skipped in the sanitizer run, whose allocator keeps freed memory in
quarantine, under an emulator, and where /proc/self/statm does not exist.
"""
import ctypes
import ctypes.util
import gc
import os
import sys

import numpy as np
import pytest

from conftest import EMULATED, find_build

g = find_build(3, 0, "float64").mod
f = find_build(5, 16, "float64").mod
z = find_build(10, 0, "int64").mod

pytestmark = [
    pytest.mark.skipif(os.environ.get("VORN_SANITIZER") == "1", reason="ASan's quarantine holds freed memory"),
    pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc/self/statm"),
    # The process's memory is the emulator's too (its translated code grows
    # with every new path), and the calls take minutes there.
    pytest.mark.skipif(bool(EMULATED), reason=f"measured natively, not under qemu-user ({EMULATED})"),
]

CALLS = 2500
BLOCKS = 2
WARMUP = 500
BLOCK_MARGIN = 32
MALLOC_MARGIN = 8 * 1024
TOTAL_MARGIN = 4 * 1024 * 1024
PAGE = os.sysconf("SC_PAGE_SIZE") if hasattr(os, "sysconf") else 4096


def rss():
    with open("/proc/self/statm") as fh:
        return int(fh.read().split()[1]) * PAGE


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]


def malloc_in_use_function():
    """Bytes malloc holds for the program (heap and mmap blocks), or None off glibc 2.33+."""
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c"))
        mallinfo2 = libc.mallinfo2
    except (OSError, AttributeError, TypeError):
        return None
    mallinfo2.restype = MallInfo2

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd
    return in_use


def mv(mod, coeffs):
    x = mod.DynMV()
    x.from_dict(coeffs)
    return x


# Fixed arguments, made once.
A = mv(f, {0: 1.0, 3: 2.0, 5: -1.5, 16: 0.25, 31: 0.5})
B = mv(f, {1: 1.0, 2: 3.0, 16: 2.0, 24: -1.0})
E1, E2 = mv(f, {1: 2.0}), mv(f, {2: 1.0})
E12 = mv(f, {3: 2.0})
SCALAR = mv(f, {0: 2.0})
MIXED = mv(f, {1: 1.0, 3: 1.0})
VECTOR = mv(f, {1: 1.0, 4: 2.0, 16: -1.0})
BLADE = f.op(mv(f, {1: 1.0, 2: 2.0}), mv(f, {4: 1.0, 8: 3.0}))
VERSOR = f.gp(mv(f, {1: 1.0, 2: 2.0}), mv(f, {2: 1.0, 4: -1.0}))
ZERO = f.DynMV()
ALL5 = list(range(32))
IDS = [0, 3, 5, 16, 31]
ARR = np.arange(len(IDS), dtype=np.float64).reshape(-1, 1)
ARR_BATCH = np.arange(3 * len(IDS), dtype=np.float64).reshape(len(IDS), 3)
G_A, G_B = mv(g, {0: 1.0, 1: 2.0, 6: -1.0}), mv(g, {2: 1.0, 3: 0.5, 7: 2.0})
Z_A = mv(z, {0: 3, 1: -2, 768: 1 << 40, 1023: -7})
Z_B = mv(z, {1: 5, 2: 1, 512: -(1 << 62)})
Z_UNIT = mv(z, {0: 3, 3: 1})
Z_ZERO = z.DynMV()


def set_out_of_range():
    A.set(1 << 10, 1.0)


def from_dict_refused():
    mv(f, {1: "x"})


KINDS = {
    # products and arithmetic
    "gp": lambda: f.gp(A, B),
    "gp small algebra": lambda: g.gp(G_A, G_B),
    "gp int64": lambda: z.gp(Z_A, Z_B),
    "op": lambda: f.op(A, B),
    "ip": lambda: f.ip(A, B),
    "vp": lambda: f.vp(VERSOR, A),
    "sp": lambda: f.sp(A, B),
    "gp_conj": lambda: f.gp_conj(A, True, B, False),
    "op_rev": lambda: f.op_rev(A, False, B, True),
    "gp_mod": lambda: z.gp_mod(Z_A, Z_B, 7),
    "reduce": lambda: z.reduce(Z_A, 5),
    "add": lambda: f.add(A, B),
    "sub": lambda: f.sub(A, B),
    "neg": lambda: f.neg(A),
    "scale": lambda: f.scale(A, 3.0),
    "rev": lambda: f.rev(A),
    "dual": lambda: f.dual(A),
    "ldual": lambda: f.ldual(A),
    "grade_proj": lambda: f.grade_proj(A, 2),
    "grades": lambda: f.grades(A),
    "magnitude": lambda: f.magnitude(A),
    "project_onto_mask": lambda: f.project_onto_mask(A, IDS),
    # DynMV
    "DynMV from_dict to_dict": lambda: mv(f, {1: 1.0, 7: 2.0}).to_dict(),
    "DynMV set get": lambda: (A.set(7, 1.0), A.get(7), A.get(9)),
    "DynMV reset prune": lambda: (mv(f, {1: 0.0}).prune(), mv(f, {1: 1.0}).reset()),
    # inverses
    "inv": lambda: f.inv(A),
    "inv modular": lambda: z.inv(Z_UNIT, 7),
    # blade algorithms
    "blade_inverse": lambda: f.blade_inverse(E12),
    "blade_factorize": lambda: f.blade_factorize(BLADE),
    "join": lambda: f.join(E1, E2),
    "meet": lambda: f.meet(E12, E1),
    "blade_factorize_versor": lambda: f.blade_factorize_versor(VERSOR),
    "blade_project_vec": lambda: f.blade_project_vec([E1, VECTOR], E12),
    "blade_reject": lambda: f.blade_reject(VECTOR, E12),
    # prediction
    "product_blade_mask_gp_a": lambda: f.product_blade_mask_gp_a(IDS, [1, 2], complete=True),
    "product_blade_mask_inv_ip": lambda: f.product_blade_mask_inv_ip(IDS, ALL5),
    "blade_mask": lambda: f.blade_mask(A),
    "product_blade_mask_op": lambda: z.product_blade_mask_op(Z_A, [1, 2, 4, 512]),
    # arrays
    "to_matrix": lambda: f.to_matrix(A, IDS),
    "to_matrix_batch": lambda: f.to_matrix_batch([A, B], IDS),
    "from_matrix": lambda: f.from_matrix(ARR, IDS),
    "from_matrix_batch": lambda: f.from_matrix_batch(ARR_BATCH, IDS),
    "product_matrix_gp": lambda: f.product_matrix_gp(A, ALL5, ALL5, left_inv="rev"),
    "product_matrix_ip_masked": lambda: f.product_matrix_ip_masked(A, IDS, ALL5, ALL5),
    "product_matrix_array_op": lambda: f.product_matrix_array_op([A, A], ALL5, IDS),
    "product_matrix_conj": lambda: f.product_matrix_conj(ALL5),
    "product_tensor_gp": lambda: f.product_tensor_gp(IDS, ALL5, IDS, c_inv="conj"),
    "solve_mod": lambda: z.solve_mod(Z_UNIT, Z_B, [0, 3], [0, 3], 7),
    # failures, each through its own path
    "inv not invertible": lambda: f.inv(ZERO),
    "inv modular not invertible": lambda: z.inv(Z_ZERO, 7),
    "inv modulus 0": lambda: z.inv(Z_A, 0),
    "blade_inverse chain": lambda: f.blade_inverse(SCALAR),
    "blade_factorize chain": lambda: f.blade_factorize(MIXED),
    "versor iterations": lambda: f.blade_factorize_versor(VERSOR, 1e-6, 0),
    "blade_project_vec element": lambda: f.blade_project_vec([E1, A], E12),
    "from_matrix rows": lambda: f.from_matrix(ARR, [1, 2]),
    "from_matrix dimensions": lambda: f.from_matrix(np.zeros(3), [1, 2, 3]),
    "product_matrix_array empty": lambda: f.product_matrix_array_gp([], ALL5, ALL5),
    "product_matrix_array blade index": lambda: f.product_matrix_array_gp([A, E1], ALL5, ALL5),
    "product_tensor name": lambda: f.product_tensor_ip(IDS, IDS, IDS, left_inv="bad"),
    "solve_mod singular": lambda: z.solve_mod(Z_ZERO, Z_B, [0], [0], 7),
    "wrong type": lambda: f.gp(None, A),
    "id out of range": lambda: f.project_onto_mask(A, [1 << 10]),
    "set out of range": set_out_of_range,
    "from_dict refused": from_dict_refused,
}


def repeat(call, times):
    for _ in range(times):
        try:
            call()
        except (RuntimeError, ValueError, TypeError):
            pass


def growth(call, malloc_in_use):
    """(allocated blocks, malloc bytes in use) added by CALLS more calls."""
    gc.collect()
    blocks, held = sys.getallocatedblocks(), malloc_in_use() if malloc_in_use else 0
    repeat(call, CALLS)
    gc.collect()
    return sys.getallocatedblocks() - blocks, (malloc_in_use() if malloc_in_use else 0) - held


def test_calls_keep_memory_flat():
    malloc_in_use = malloc_in_use_function()
    grown = {}
    start = None
    for name, call in KINDS.items():
        repeat(call, WARMUP)
        if start is None:
            gc.collect()
            start = rss()
        # A leak grows in every block; an allocator's one-time step (seen
        # once, about 940 KiB, at some point of a run) only in one of them.
        blocks = [growth(call, malloc_in_use) for _ in range(BLOCKS)]
        if all(b > BLOCK_MARGIN or m > MALLOC_MARGIN for b, m in blocks):
            grown[name] = blocks
    total = rss() - start
    assert not grown, f"memory grew in every block of {CALLS} calls (blocks, bytes): {grown}"
    assert total <= TOTAL_MARGIN, f"resident memory grew by {total // 1024} KiB over {len(KINDS) * CALLS * BLOCKS} calls"


def test_every_failing_kind_fails():
    """The failure kinds above really take their failure paths."""
    for name, call in KINDS.items():
        failing = name in FAILING
        try:
            call()
        except (RuntimeError, ValueError, TypeError):
            assert failing, f"{name} raised"
        else:
            assert not failing, f"{name} did not raise"


FAILING = {"inv not invertible", "inv modular not invertible", "inv modulus 0", "blade_inverse chain",
           "blade_factorize chain", "versor iterations", "blade_project_vec element", "from_matrix rows",
           "from_matrix dimensions", "product_matrix_array empty", "product_matrix_array blade index",
           "product_tensor name", "solve_mod singular", "wrong type", "id out of range", "set out of range",
           "from_dict refused"}
