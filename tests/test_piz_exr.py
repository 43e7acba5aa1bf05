"""Real PIZ files written by the OpenEXR package: every chunk of every file,
taken from the file's own offset table, must decode to the written pixels."""

import zlib

import numpy as np
import pytest

import piz_exr as pe
import vorn_piz

pe.require_writer()

@pytest.fixture(autouse=True)
def _own_seed(request):
    """Each test's images come from a seed of its own, whatever ran before it in
    the process, so that a run on another platform writes the same images
    (and one under which every case's chunks take the kinds it is there for)."""
    global RNG
    RNG = np.random.default_rng([1, zlib.crc32(request.node.name.encode())])


def grad(h, w, dtype, scale=1.0):
    y, x = np.mgrid[0:h, 0:w]
    return ((x * 3 + y * 5) * scale).astype(dtype)


def normal(h, w, dtype):
    return RNG.standard_normal((h, w)).astype(dtype)


def noise(h, w, dtype):
    bits = RNG.integers(0, 2**32, (h, w), dtype=np.uint32)
    if dtype == np.float16:
        return (bits & 0x7BFF).astype(np.uint16).view(np.float16)  # finite halves
    if dtype == np.float32:
        return (bits & 0x7F7FFFFF).view(np.float32)
    return bits


def sparse(h, w, dtype):
    a = np.zeros((h, w), dtype)
    idx = RNG.integers(0, h * w, max(1, h * w // 50))
    a.reshape(-1)[idx] = RNG.integers(1, 1000, idx.size).astype(dtype)
    return a


def const(h, w, dtype, v=1.5):
    return np.full((h, w), v, dtype)


def ramp(h, w, dtype):
    """More than 16384 distinct 16-bit words per 32-line chunk, yet smooth."""
    if dtype == np.uint32:
        return (np.arange(h * w, dtype=np.uint32) * 3).reshape(h, w)
    return np.linspace(1, 1000, h * w, dtype=dtype).reshape(h, w)


H, F, U = np.float16, np.float32, np.uint32

# name, width, height, channel name -> (generator, dtype), chunk kinds that must occur
CASES = [
    ("half-const-w1", 1, 45, {"Y": (const, H)}, {"piz14"}),
    ("half-const-w2", 2, 32, {"Y": (const, H)}, {"piz14"}),
    ("half-sparse-w2", 2, 32, {"Y": (sparse, H)}, None),
    ("half-grad-w2", 2, 32, {"Y": (lambda h, w, d: grad(h, w, d, 0.01), H)}, None),
    ("float-sparse-w3", 3, 45, {"Z": (sparse, F)}, {"piz14"}),
    ("float-grad-w7", 7, 45, {"Z": (grad, F)}, None),
    ("uint-sparse-w7", 7, 40, {"id": (sparse, U)}, {"piz14"}),
    ("mixed-const-w7", 7, 45, {"R": (const, H), "depth": (const, F), "id": (const, U)}, {"piz14"}),
    ("mixed-sparse-w7", 7, 45, {"R": (sparse, H), "depth": (sparse, F), "id": (sparse, U)}, None),
    ("mixed-normal-w7", 7, 45, {"R": (normal, H), "depth": (grad, F), "id": (sparse, U)}, None),
    ("rgba-half-w300", 300, 70,
     {c: (lambda h, w, d: grad(h, w, d, 0.001), H) for c in "RGBA"}, {"piz14"}),
    ("mixed-sparse-w300", 300, 33,
     {"A": (sparse, H), "B": (sparse, F), "C": (sparse, U)}, {"piz14"}),
    ("half-normal-w300", 300, 64, {"Y": (normal, H)}, None),
    ("half-noise-w300", 300, 40, {"Y": (noise, H)}, {"raw"}),
    ("mixed-noise-w3", 3, 40, {"a": (noise, H), "b": (noise, F), "c": (noise, U)}, {"raw"}),
    ("half-single-pixel", 1, 1, {"Y": (const, H)}, {"raw"}),
    ("uint-ramp-w600", 600, 40, {"n": (ramp, U)}, {"piz16"}),
    ("float-ramp-w600", 600, 32, {"v": (ramp, F)}, {"piz16"}),
    ("mixed-ramp-w600", 600, 32, {"h": (normal, H), "v": (ramp, F)}, {"piz16"}),
]


def chunk_kind(image, chunk):
    if pe.is_stored_raw(image, chunk):
        return "raw"
    return "piz14" if pe.present_values(chunk.data) <= 16384 else "piz16"


@pytest.mark.parametrize("name,width,height,channel_makers,kinds", CASES, ids=[c[0] for c in CASES])
def test_every_chunk_matches_written_pixels(tmp_path, name, width, height, channel_makers, kinds):
    channels = {c: gen(height, width, dt) for c, (gen, dt) in channel_makers.items()}
    path = tmp_path / f"{name}.exr"
    pe.write_exr(path, channels)
    image = pe.read_exr(path)
    assert image.compression == pe.PIZ
    assert (image.width, image.height) == (width, height)
    seen = set()
    for chunk in image.chunks:
        got = vorn_piz.piz_decode(chunk.data, image.width, chunk.n_lines, image.sizes)
        want = pe.expected_words(channels, image, chunk)
        assert got == want, f"chunk at line {chunk.y} ({chunk_kind(image, chunk)})"
        seen.add(chunk_kind(image, chunk))
    # The data must exercise the path it was chosen for.
    if kinds is not None:
        assert kinds <= seen
    if height % 32:
        assert image.chunks[-1].n_lines == height % 32


def test_uncompressed_file_chunks(tmp_path):
    # One line per chunk, channels in name order, the same words as a raw PIZ chunk.
    channels = {"a": noise(5, 7, U), "b": normal(5, 7, H), "c": grad(5, 7, F)}
    path = tmp_path / "none.exr"
    pe.write_exr(path, channels, compression="none")
    image = pe.read_exr(path)
    assert len(image.chunks) == 5
    for chunk in image.chunks:
        got = vorn_piz.piz_decode(chunk.data, image.width, chunk.n_lines, image.sizes)
        assert got == pe.expected_words(channels, image, chunk)


def test_bytes_after_real_block_are_ignored(tmp_path):
    channels = {"Y": grad(32, 7, F)}
    pe.write_exr(tmp_path / "t.exr", channels)
    image = pe.read_exr(tmp_path / "t.exr")
    (chunk,) = image.chunks
    assert not pe.is_stored_raw(image, chunk)
    got = vorn_piz.piz_decode(chunk.data + b"\x5a" * 9, 7, 32, image.sizes)
    assert got == pe.expected_words(channels, image, chunk)
