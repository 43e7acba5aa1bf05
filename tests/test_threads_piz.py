"""piz_decode from many threads at once. Large chunks are decoded without the
interpreter lock, each thread with its own scratch memory; small ones keep
the lock. Every call, sound or faulty, must give what it gives on one thread:
the pixels written, or the same error."""

import random
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import piz_exr as pe
import vorn_piz

pe.require_writer()

THREADS = 8
ROUNDS = 2


def _images():
    """name -> channels; each image gives chunks of its own code tables and layout."""
    rng = np.random.default_rng(31)

    def smooth(h, w, scale):
        y, x = np.mgrid[0:h, 0:w]
        return (x * 3 + y * 5) * scale + rng.standard_normal((h, w)) * 0.01

    return {
        # Coded chunks well above the size that keeps the lock.
        "rgba-half": {c: smooth(64, 600, 0.001 * (i + 1)).astype(np.float16) for i, c in enumerate("RGBA")},
        "mixed": {"R": smooth(64, 300, 0.002).astype(np.float16),
                  "Z": smooth(64, 300, 0.5).astype(np.float32),
                  "id": (np.arange(64 * 300, dtype=np.uint32).reshape(64, 300) // 7)},
        # More than 16384 distinct words per chunk: the other wavelet rule.
        "float-ramp": {"v": np.linspace(1, 1000, 32 * 700, dtype=np.float32).reshape(32, 700)},
        # Noise the writer stores uncompressed, in chunks large enough to go without the lock.
        "noise-stored": {c: (rng.integers(0, 2**16, (32, 600), dtype=np.uint32) & 0x7BFF)
                         .astype(np.uint16).view(np.float16) for c in "RGBA"},
        # Small chunks, which keep the lock.
        "small": {"Y": np.where(np.add.outer(np.arange(40), np.arange(7)) % 5 == 0, 1.5, 0.5).astype(np.float16),
                  "Z": np.full((40, 7), 2.0, np.float32)},
    }


def _outcome(args):
    try:
        return vorn_piz.piz_decode(*args)
    except Exception as e:  # noqa: BLE001 - the error is the outcome compared
        return type(e), str(e)


@pytest.fixture(scope="module")
def jobs(tmp_path_factory):
    """(arguments, expected outcome): every chunk of every image with the words
    written, and faulty calls made from them with the error their making
    gives."""
    out = []
    tmp = tmp_path_factory.mktemp("threads")
    for name, channels in _images().items():
        path = tmp / f"{name}.exr"
        pe.write_exr(path, channels)
        image = pe.read_exr(path)
        w, sizes = image.width, image.sizes
        for chunk in image.chunks:
            out.append(((chunk.data, w, chunk.n_lines, sizes), pe.expected_words(channels, image, chunk)))
        if name == "noise-stored":
            assert all(pe.is_stored_raw(image, c) for c in image.chunks)
            continue
        coded = image.chunks[0]
        assert not pe.is_stored_raw(image, coded)
        data, n = coded.data, coded.n_lines
        out += [
            ((data, w, n + 1, sizes), (RuntimeError, "Huffman data too short")),  # the block ends a line early
            ((data, w, n - 1, sizes), (RuntimeError, "Huffman data too long")),   # a line left over
            ((data[:-1], w, n, sizes), (RuntimeError, "truncated PIZ Huffman data")),
        ]
    return out


@pytest.fixture(scope="module")
def damaged():
    """Coded chunks with bytes of their Huffman stream overwritten: whatever
    one thread makes of them (words or a fault, from either reader), every
    thread must make of them too."""
    with tempfile.TemporaryDirectory() as tmp:
        channels = _images()["rgba-half"]
        path = f"{tmp}/d.exr"
        pe.write_exr(path, channels)
        image = pe.read_exr(path)
    out = []
    rng = random.Random(5)
    for chunk in image.chunks:
        for _ in range(3):
            data = bytearray(chunk.data)
            at = rng.randrange(len(data) // 2, len(data) - 8)
            data[at:at + 4] = rng.randbytes(4)
            args = (bytes(data), image.width, chunk.n_lines, image.sizes)
            out.append((args, _outcome(args)))
    return out


def _run_threads(all_jobs):
    """Every thread calls every job ROUNDS times, each in its own order, all
    starting together; returns (job index, outcome) pairs."""
    start = threading.Barrier(THREADS)

    def worker(seed):
        order = [i for _ in range(ROUNDS) for i in range(len(all_jobs))]
        random.Random(seed).shuffle(order)
        start.wait()
        return [(i, _outcome(all_jobs[i][0])) for i in order]

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # the threads also trade the lock between calls, often
    try:
        with ThreadPoolExecutor(THREADS) as pool:
            return [r for part in pool.map(worker, range(THREADS)) for r in part]
    finally:
        sys.setswitchinterval(old)


def test_one_thread_gives_the_expected_outcomes(jobs):
    for args, want in jobs:
        assert _outcome(args) == want


def test_threads_give_the_one_thread_outcomes(jobs, damaged):
    all_jobs = jobs + damaged
    results = _run_threads(all_jobs)
    assert len(results) == THREADS * ROUNDS * len(all_jobs)
    for i, got in results:
        assert got == all_jobs[i][1], all_jobs[i][0][1:]
