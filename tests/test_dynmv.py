"""The DynMV class: storage, explicit zeros, pruning, id limits, conversions."""
import collections.abc
import math

import pytest


def test_new_instance_is_empty(build):
    x = build.mod.DynMV()
    assert x.blade_count() == 0 and x.to_dict() == {}
    zero = x.get(1)
    assert zero == 0 and type(zero) is (int if build.is_int else float)
    assert x.get(build.count) == 0 and x.get(2**32 - 1) == 0  # absent, even out of range


def test_set_get_overwrite_and_order(build):
    one = 1 if build.is_int else 1.0
    hi, lo, mid = build.count - 1, 1, 2  # set out of order
    x = build.mod.DynMV()
    x.set(hi, one)
    x.set(lo, 3 * one)
    x.set(mid, one)
    x.set(mid, 2 * one)
    assert list(x.to_dict().items()) == [(lo, 3 * one), (mid, 2 * one), (hi, one)]
    assert x.blade_count() == 3 and x.get(mid) == 2 * one


def test_explicit_zero_counts_until_pruned(build):
    x = build.mod.DynMV()
    x.set(3, 0)
    assert x.blade_count() == 1 and x.to_dict() == {3: 0}
    x.prune()
    assert x.blade_count() == 0


def test_prune_tolerance_double(float_build):
    x = float_build.mod.DynMV()
    kinds = [0.0, 1e-12, -1e-12, -0.0, 2e-12, math.nan, math.inf]
    ids = range(float_build.count)
    x.from_dict(dict(zip(ids, kinds)))
    x.prune()
    kept = x.to_dict()
    assert list(kept) == [i for i, v in zip(ids, kinds) if v != 0 and abs(v) > 1e-12 or v != v]


def test_prune_int64_removes_only_zero(int_build):
    x = int_build.mv({0: 0, 1: 1, 2: -1, 3: 0})
    x.prune()
    assert x.to_dict() == {1: 1, 2: -1}


def test_reset_and_reinit(build):
    x = build.mv({1: 1, 2: 2})
    x.__init__()  # re-running the constructor keeps the entries
    assert x.blade_count() == 2
    x.reset()
    assert x.to_dict() == {}
    x.set(1, 5)
    assert x.to_dict() == {1: 5}


class ItemsOnly:
    """A mapping that is no dict and no collections.abc.Mapping."""

    def __init__(self, d):
        self.d = d

    def __getitem__(self, k):
        return self.d[k]

    def items(self):
        return self.d.items()


class AbcMapping(collections.abc.Mapping):
    def __init__(self, d):
        self.d = d

    def __getitem__(self, k):
        return self.d[k]

    def __iter__(self):
        return iter(self.d)

    def __len__(self):
        return len(self.d)


@pytest.mark.parametrize("wrap", [dict, ItemsOnly, AbcMapping])
def test_from_dict_mappings(build, wrap):
    x = build.mv({2: 9})
    x.from_dict(wrap({3: 1, 1: 0}))
    assert list(x.to_dict().items()) == [(1, 0), (3, 1)]
    x.from_dict(wrap({}))
    assert x.to_dict() == {}


def test_from_dict_refusals_leave_instance_unchanged(build):
    x = build.mv({1: 1})
    with pytest.raises(TypeError):
        x.from_dict({1.0: 2})
    with pytest.raises(TypeError):
        x.from_dict([(1, 2)])
    with pytest.raises(ValueError, match=str(build.count)):
        x.from_dict({2: 1, build.count: 1})

    class Failing:
        def __getitem__(self, k):
            raise KeyError(k)

        def items(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        x.from_dict(Failing())
    assert x.to_dict() == {1: 1}


def test_set_refuses_ids_outside_the_algebra(build):
    x = build.mv({1: 1})
    with pytest.raises(ValueError) as err:
        x.set(build.count, 1)
    assert str(build.count) in str(err.value)
    assert x.to_dict() == {1: 1}
    x.set(build.count - 1, 1)
    assert x.blade_count() == 2


@pytest.mark.parametrize("bad_id", [1.0, -1, 2**32, "1", None])
def test_blade_id_conversion(build, bad_id):
    x = build.mod.DynMV()
    with pytest.raises(TypeError):
        x.get(bad_id)
    with pytest.raises(TypeError):
        x.set(bad_id, 1)


def test_bool_and_index_ids(build):
    class Idx:
        def __index__(self):
            return 2

    x = build.mv({1: 4, 2: 5})
    assert x.get(True) == 4 and x.get(Idx()) == 5


def test_coefficient_kinds(build):
    x = build.mod.DynMV()
    if build.is_int:
        with pytest.raises(TypeError):
            x.set(1, 2.5)
        x.set(1, -(2**63))
        x.set(2, 2**63 - 1)
        with pytest.raises(TypeError):
            x.set(3, 2**63)
        assert x.to_dict() == {1: -(2**63), 2: 2**63 - 1}
        assert all(type(v) is int for v in x.to_dict().values())
    else:
        x.set(1, 2)  # ints convert
        x.set(2, -0.0)
        with pytest.raises(TypeError):
            x.set(3, "1.0")
        d = x.to_dict()
        assert d == {1: 2.0, 2: 0.0} and math.copysign(1, d[2]) == -1


def test_special_values_keep_their_bits(float_build):
    x = float_build.mv({0: -0.0, 1: math.inf})
    x.set(2 % float_build.count, math.nan)
    d = x.to_dict()
    assert math.copysign(1, d[0]) == -1
    assert math.isnan(d[2 % float_build.count])
