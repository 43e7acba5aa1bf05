"""Writes the PIZ corpus that piz/tools/piz_corpus.cpp decodes on every
target (scripts/platforms.sh): one file of records, each a name, the
arguments of piz_decode (width, n_lines, sizes) and the chunk.

  make_corpus.py OUT_FILE SEEDS_DIR EXPECTED_FILE
      runs the PIZ tests (tests/test_piz*.py) against the installed vorn_piz
      and keeps every chunk they decode with well-formed arguments (the
      real-file chunks, the malformed ones, the long streams that the fast
      reader splits, ...); adds the fuzz target's seeds of SEEDS_DIR (written
      by piz/fuzz/make_seeds.py) and its regressions that are chunks or
      Huffman blocks, a block wrapped as one column under an identity value
      table as the tests do it. Chunks above 16 MiB are left out.
      EXPECTED_FILE gets the line piz_corpus.cpp must print for each chunk,
      from the installed vorn_piz: "NAME: N bytes HASH" (64-bit FNV-1a of
      the result), or "NAME: invalid_argument: TEXT" (ValueError),
      "NAME: runtime_error: TEXT" (RuntimeError).

Record layout, every number little-endian: u32 name length, name, i32 width,
i32 n_lines, u32 channel count, i32 size per channel, u64 chunk length,
chunk. Needs the project's .venv (numpy, pytest, the OpenEXR package).
"""
import functools
import hashlib
import os
import struct
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests"))


# A test's chunk of 256 MiB (a block length far beyond the data) is left out:
# under an emulator it would only take time.
MAX_CHUNK = 16 << 20


FNV_OFFSET, FNV_PRIME, MASK = 14695981039346656037, 1099511628211, (1 << 64) - 1


def fnv1a(data):
    h = FNV_OFFSET
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & MASK
    return h


def outcome(decode, width, n_lines, sizes, chunk):
    """What piz_corpus.cpp prints after the chunk's name, by the module."""
    try:
        out = decode(chunk, width, n_lines, sizes)
    except ValueError as e:
        return f"invalid_argument: {e}"
    except RuntimeError as e:
        return f"runtime_error: {e}"
    except MemoryError:
        return "bad_alloc"
    return f"{len(out)} bytes {fnv1a(out):016x}"


class Recorder:
    """A pytest plugin that wraps vorn_piz.piz_decode before the tests import
    it and keeps each distinct call, in the order first made."""

    def __init__(self):
        self.calls = {}
        self.real = None

    def pytest_configure(self, config):
        import vorn_piz

        real = self.real = vorn_piz.piz_decode

        def recording(*args, **kwargs):
            if len(args) == 4 and not kwargs:
                chunk, width, n_lines, sizes = args
                if (isinstance(chunk, (bytes, bytearray)) and isinstance(sizes, (list, tuple))
                        and all(type(v) is int and -2**31 <= v < 2**31 for v in [width, n_lines, *sizes])):
                    data = bytes(chunk)
                    key = hashlib.sha1(struct.pack("<ii", width, n_lines) + repr(list(sizes)).encode() + data).digest()
                    self.calls.setdefault(key, (width, n_lines, list(sizes), data))
            return real(*args, **kwargs)

        functools.update_wrapper(recording, real)
        vorn_piz.piz_decode = recording


def record(name, width, n_lines, sizes, chunk):
    name = name.encode()
    return (struct.pack("<I", len(name)) + name + struct.pack("<iiI", width, n_lines, len(sizes))
            + struct.pack(f"<{len(sizes)}i", *sizes) + struct.pack("<Q", len(chunk)) + chunk)


def from_fuzz_input(data):
    """The fuzz target's mode 0 (a chunk) and mode 1 (a Huffman block) inputs
    as piz_decode arguments, or None for the modes that build their block in
    the target itself."""
    import piz_exr as pe

    if len(data) >= 8 and data[0] & 3 == 0:
        width, n_lines = struct.unpack_from("<HH", data, 1)
        (bits,) = struct.unpack_from("<H", data, 6)
        sizes = [(bits >> (2 * c)) & 3 for c in range((data[5] & 7) + 1)]
        chunk = data[8:]
        if data[0] & 0x80:  # stored: as many whole lines as the bytes hold
            line_words = width * sum(sizes)
            if line_words == 0:
                return None
            n_lines = len(chunk) // (2 * line_words)
            chunk = chunk[:2 * line_words * n_lines]
        return width, n_lines, sizes, chunk
    if len(data) >= 5 and data[0] & 3 == 1:
        (n_raw,) = struct.unpack_from("<I", data, 1)
        n_raw &= 0x7FFFFFFF if data[0] & 0x80 else 0xFFFF
        chunk = pe.piz_chunk(data[5:])
        if len(chunk) == 2 * n_raw:
            chunk += b"\0"
        return 1 if n_raw else 0, n_raw, [1], chunk
    return None


def main(out_path, seeds_dir, expected_path):
    recorder = Recorder()
    tests = sorted(os.path.join(ROOT, "tests", f) for f in os.listdir(os.path.join(ROOT, "tests"))
                   if f.startswith("test_piz") and f.endswith(".py"))
    status = pytest.main(["-q", "-p", "no:cacheprovider", "-o", "addopts=", *tests], plugins=[recorder])
    if status != 0:
        print(f"the PIZ tests failed (status {status})", file=sys.stderr)
        return 1
    out, expected = [], []

    def add(name, width, n_lines, sizes, chunk):
        out.append(record(name, width, n_lines, sizes, chunk))
        expected.append(f"{name}: {outcome(recorder.real, width, n_lines, sizes, chunk)}\n")

    for i, (width, n_lines, sizes, chunk) in enumerate(recorder.calls.values()):
        if len(chunk) <= MAX_CHUNK:
            add(f"test-call-{i}", width, n_lines, sizes, chunk)
    n_tests = len(out)
    inputs = [(f"seed-{f}", os.path.join(seeds_dir, f)) for f in sorted(os.listdir(seeds_dir))]
    regressions = os.path.join(ROOT, "piz", "fuzz", "regressions")
    inputs += [(f"regression-{f}", os.path.join(regressions, f)) for f in sorted(os.listdir(regressions))]
    for name, path in inputs:
        args = from_fuzz_input(open(path, "rb").read())
        if args:
            add(name, *args)
    with open(out_path, "wb") as f:
        f.write(b"".join(out))
    with open(expected_path, "w", newline="\n") as f:
        f.writelines(expected)
    print(f"{len(out)} chunks in {out_path}: {n_tests} from the PIZ tests, {len(out) - n_tests} from the fuzz "
          f"target's seeds and regressions; {sum(map(len, out)) / 1e6:.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
