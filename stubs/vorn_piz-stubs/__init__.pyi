# Made from the built module by scripts/make_stubs.py (pybind11-stubgen): do not edit.
"""
Dependency-free OpenEXR PIZ (Huffman + wavelet + range) decoder
"""
from __future__ import annotations
import collections.abc
import typing
def piz_decode(chunk: bytes, width: typing.SupportsInt | typing.SupportsIndex, n_lines: typing.SupportsInt | typing.SupportsIndex, sizes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> bytes:
    """
    Decode a PIZ chunk into interleaved little-endian uint16 pixel bytes.
    """
