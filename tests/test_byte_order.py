"""Byte order and memory layout at the NumPy and bytes boundaries: arrays of
either byte order, in C or Fortran layout, read as their values; every array
returned is in the machine's own order; the decoder's words are little-endian
whatever the machine's order."""
import struct

import numpy as np
import pytest

import piz_exr as pe
from vorn_piz import piz_decode

# Values whose eight bytes all differ, so that any swapped or shifted read shows.
FLOAT_COLUMNS = [[1.5, -2.25, 3.0e300], [-0.5, 7.0, 0.125]]
INT_COLUMNS = [[0x0102030405060708, -3, -(1 << 62) - 5], [-0x0807060504030201, 9, 1 << 40]]

LAYOUTS = [(order, layout) for order in "<>" for layout in "CF"]


def columns_of(b):
    return INT_COLUMNS if b.is_int else FLOAT_COLUMNS


def ids_of(b):
    return [0, 1, b.count - 1]


def as_array(b, rows, order, layout):
    """rows in the build's coefficient type with the given byte order and layout."""
    dtype = np.dtype(order + ("i8" if b.is_int else "f8"))
    a = np.array(rows, dtype=dtype, order=layout)
    assert a.dtype == dtype and (a.flags.f_contiguous if layout == "F" else a.flags.c_contiguous)
    return a


@pytest.mark.parametrize("order,layout", LAYOUTS)
def test_from_matrix_reads_values_in_any_byte_order_and_layout(build, order, layout):
    ids, (col, _) = ids_of(build), columns_of(build)
    arr = as_array(build, [[v] for v in col], order, layout)
    assert build.mod.from_matrix(arr, ids).to_dict() == dict(zip(ids, col))


@pytest.mark.parametrize("order,layout", LAYOUTS)
def test_from_matrix_batch_reads_values_in_any_byte_order_and_layout(build, order, layout):
    ids, cols = ids_of(build), columns_of(build)
    arr = as_array(build, [list(row) for row in zip(*cols)], order, layout)
    mvs = build.mod.from_matrix_batch(arr, ids)
    assert [mv.to_dict() for mv in mvs] == [dict(zip(ids, c)) for c in cols]
    # The stacked product matrices of the read multivectors are those of the
    # same multivectors built from their values.
    direct = [build.mv(dict(zip(ids, c))) for c in cols]
    for product in ("gp", "ip", "op"):
        fn = getattr(build.mod, f"product_matrix_array_{product}")
        got, want = fn(mvs, ids, ids), fn(direct, ids, ids)
        assert got.dtype == want.dtype and got.tobytes() == want.tobytes()


def test_strided_column_reads_its_own_elements(build):
    ids, (col, other) = ids_of(build), columns_of(build)
    for order in "<>":
        wide = as_array(build, [list(row) for row in zip(other, col, other)], order, "C")
        assert build.mod.from_matrix(wide[:, 1:2], ids).to_dict() == dict(zip(ids, col))


# Every function that returns an array, on the multivector of the first column.
RETURNS_ARRAY = {
    "to_matrix": lambda m, a, ids: m.to_matrix(a, ids),
    "to_matrix_batch": lambda m, a, ids: m.to_matrix_batch([a, a], ids),
    "product_matrix_gp": lambda m, a, ids: m.product_matrix_gp(a, ids, ids),
    "product_matrix_ip_masked": lambda m, a, ids: m.product_matrix_ip_masked(a, ids, ids, ids),
    "product_matrix_array_op": lambda m, a, ids: m.product_matrix_array_op([a], ids, ids),
    "product_matrix_rev": lambda m, a, ids: m.product_matrix_rev(ids),
    "product_matrix_conj": lambda m, a, ids: m.product_matrix_conj(ids),
    "product_tensor_gp": lambda m, a, ids: m.product_tensor_gp(ids, ids, ids),
}


@pytest.mark.parametrize("name", RETURNS_ARRAY)
def test_arrays_come_out_in_native_byte_order(build, name):
    ids, (col, _) = ids_of(build), columns_of(build)
    arr = RETURNS_ARRAY[name](build.mod, build.mv(dict(zip(ids, col))), ids)
    assert arr.dtype.isnative and arr.dtype == np.dtype(np.int64 if build.is_int else np.float64)


def test_column_bytes_are_the_values_in_native_order(build):
    ids, (col, _) = ids_of(build), columns_of(build)
    arr = build.mod.to_matrix(build.mv(dict(zip(ids, col))), ids)
    assert arr.tobytes() == struct.pack("=3" + ("q" if build.is_int else "d"), *col)


def test_piz_words_are_little_endian():
    words = [0x0102, 0xFF00, 0x00FF, 0xBEEF, 0x0102]
    chunk = pe.piz_chunk(pe.encode_words(words))
    assert len(chunk) != 2 * len(words)  # not read as stored raw
    # One channel of halves, one pixel a line: the words in line order, low byte first.
    assert piz_decode(chunk, 1, len(words), [1]) == b"\x02\x01\x00\xff\xff\x00\xef\xbe\x02\x01"
