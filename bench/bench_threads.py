"""Speed on 8 threads against the same calls on one thread, beside how far the
machine itself scales, all measured in the same run.

    VORN_BUILD_DIR=build-x .venv/bin/python bench/bench_threads.py [--repeat N] [--threads T]
        [--only piz|algebra] [--size WxH] [--where]

machine  a plain CPU loop (no memory traffic, nothing shared) in T processes
         against one process: the machine's own speed-up S, measured again
         beside each case (the machines are shared, and S moves from run to
         run).
PIZ      every chunk of a 3840 x 2160 image (RGBA HALF, mixed HALF/FLOAT/UINT,
         FLOAT depth), taken from the file's offset table beforehand, decoded
         by piz_decode in a ThreadPoolExecutor(T) against the same calls one
         after another (3 passes over the chunks a run); scaling =
         one-thread time / T-thread time, held to
         90 % of S. Beside it the OpenEXR package reading the same file with
         its own pool of T threads (and without), whose time includes opening
         the file and filling NumPy arrays; ours on T threads is held to
         2.5x its speed. Speeds in MB/s of decoded 16-bit words. "procs":
         the share of S that the same decodes reach in T processes, each
         decoding every chunk as the loop does (no lock, no shared heap):
         the decoder's own ceiling on this machine (memory, caches). The
         first row, for reference: the same pool running as many SHA-256
         calls of 1 MB (hashlib's, which let the lock go too).
algebra  independent pool tasks of each heavy case in a
         ThreadPoolExecutor(T), each making enough calls to last about 2 ms
         (the long cases: one call), about 0.5 s of them (at least 2 a
         thread), against the same calls one after another, held to 85 % of
         S. For reference, the same for a NumPy
         fill of a fresh array as large as the product tensor's result.

The machine figure, one thread and T threads take turns, --repeat rounds of
them (the inverse: at most 2): the scaling and S are the medians of each
round's own figures, the speeds the best times. Each target line ends in "pass" or
"short".
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import random
import statistics
import sys
import tempfile
import time

# NumPy's BLAS would start threads of its own that spin beside ours.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

from common import mv, use_dev_build  # noqa: E402

use_dev_build()

PIZ_SHARE = 0.90
EXR_RATIO = 2.5
ALGEBRA_SHARE = 0.85
ALGEBRA_TASK_SECONDS = 2e-3
ALGEBRA_SERIAL_SECONDS = 0.5
PIZ_PASSES = 3
SPIN_SECONDS = 0.1


def spin(n):
    """A plain CPU loop: a few registers' worth of state, nothing shared."""
    x = 0
    for i in range(n):
        x = (x * 31 + i) & 0xFFFF
    return x


_CHUNKS = {}


def decode_file(path):
    """Seconds to decode every chunk of the file once, in this process (a
    process of Machine's pool); the chunks are read from the file once."""
    import vorn_piz

    if path not in _CHUNKS:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
        import piz_exr as pe

        image = pe.read_exr(path)
        _CHUNKS[path] = [(c.data, image.width, c.n_lines, image.sizes) for c in image.chunks]
    t = time.perf_counter()
    for a in _CHUNKS[path]:
        vorn_piz.piz_decode(*a)
    return time.perf_counter() - t


class Machine:
    """The machine's own speed-up: spin() in T processes at once against one."""

    def __init__(self, threads):
        self.threads = threads
        self.pool = multiprocessing.get_context("spawn").Pool(threads)
        self.pool.map(spin, [1000] * threads, chunksize=1)  # started and warm
        t = time.perf_counter()
        spin(200000)
        self.n = max(10000, int(200000 * SPIN_SECONDS / (time.perf_counter() - t)))

    def one(self):
        t = time.perf_counter()
        self.pool.apply(spin, (self.n,))
        return time.perf_counter() - t

    def all(self):
        t = time.perf_counter()
        self.pool.map(spin, [self.n] * self.threads, chunksize=1)
        return time.perf_counter() - t

    def decode_one(self, path):
        t = time.perf_counter()
        self.pool.apply(decode_file, (path,))
        return time.perf_counter() - t

    def decode_all(self, path):
        t = time.perf_counter()
        self.pool.map(decode_file, [path] * self.threads, chunksize=1)
        return time.perf_counter() - t

    def close(self):
        self.pool.close()
        self.pool.join()


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def rounds_of(fns, repeat):
    """Each function's time in each of `repeat` rounds, the functions taking
    turns within a round."""
    return [[fn() for fn in fns] for _ in range(repeat)]


def best_of(fns, repeat):
    """Best time of each function, the functions taking turns."""
    return [min(times) for times in zip(*rounds_of(fns, repeat))]


def mark(ok):
    return "pass" if ok else "short"


def scaling_case(machine, serial, threaded, repeat, extra=()):
    """(one-thread time, T-thread time, machine S, best of each `extra` timer).
    The host's speed moves by up to 2x from one second to the next here, so
    the times of a round, taken next to each other, are compared with each
    other: S and the scaling are the medians of the rounds' own figures, and
    the T-thread time is the best one-thread time over that scaling."""
    rounds = rounds_of([machine.one, machine.all, lambda: timed(serial), lambda: timed(threaded), *extra], repeat)
    s = statistics.median(machine.threads * r[0] / r[1] for r in rounds)
    scaling = statistics.median(r[2] / r[3] for r in rounds)
    t1 = min(r[2] for r in rounds)
    return t1, t1 / scaling, s, [min(times) for times in list(zip(*rounds))[4:]]


def where_line(work, decode, pool, repeat, threads):
    """Where the threads' time goes, from inside each call: its CPU time on
    one thread and on T (a rise: memory and caches shared), the rest of its
    time on T threads (waiting to take the lock back, and time off the CPU),
    and the page faults of a pass (fresh memory for the results)."""
    import resource

    def passes(run):
        best = None
        for _ in range(repeat):
            calls = []

            def call(a):
                w, c = time.perf_counter(), time.thread_time()
                decode(a)
                calls.append((time.perf_counter() - w, time.thread_time() - c))

            faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            t = time.perf_counter()
            run(call)
            t = time.perf_counter() - t
            faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
            if best is None or t < best[0]:
                n = len(calls)
                best = (t, sum(c for _, c in calls) / n, sum(w - c for w, c in calls) / n, faults)
        return best

    _, cpu1, _, _ = passes(lambda call: [call(a) for a in work])
    _, cput, waitt, faults = passes(lambda call: list(pool.map(call, work)))
    return (f"where: CPU per call {cpu1 * 1e3:.2f} ms on 1 thread, {cput * 1e3:.2f} on {threads} "
            f"({cput / cpu1 - 1:+.0%}); in the call off the CPU or waiting for the lock on {threads}: "
            f"{waitt * 1e3:.2f} ms per call; {faults} page faults per pass")


def reference_row(machine, pool, repeat, n_tasks):
    """The same pool running one of the interpreter's own calls that let the
    lock go, hashlib's SHA-256 of 1 MB (about a chunk's time), as many as the
    image has chunks: what any such call reaches on this pool and machine."""
    import hashlib

    data = bytes(range(256)) * 4096

    def serial():
        for _ in range(n_tasks):
            hashlib.sha256(data).digest()

    def threaded():
        for _ in pool.map(lambda _: hashlib.sha256(data).digest(), range(n_tasks)):
            pass

    t1, tt, s, _ = scaling_case(machine, serial, threaded, repeat)
    print(f"{'(sha256 of 1 MB, ref.)':24}{n_tasks / t1:9.0f}{n_tasks / tt:9.0f}{t1 / tt:8.2f}x{s:8.2f}x"
          f"{t1 / tt / s:6.0%}   (calls/s)")


def piz_cases(machine, pool, repeat, size, where):
    import numpy as np
    import OpenEXR

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    import piz_exr as pe
    import vorn_piz
    from bench_piz import images

    threads = machine.threads
    w, h = size
    wanted = {"rgba-half gradient+noise": "RGBA HALF", "mixed half/float/uint": "mixed HALF/FLOAT/UINT",
              "depth-float": "FLOAT depth"}
    tmp = tempfile.mkdtemp()
    print(f"PIZ, {w} x {h}: MB/s of decoded words; scaling = 1 thread / {threads} threads; "
          f"share = scaling / machine")
    print(f"{'image':24}{'1 thread':>9}{f'{threads} thr':>9}{'scaling':>9}{'machine':>9}{'share':>7}"
          f"{'procs':>8}{'exr 1t':>8}{f'exr {threads}t':>8}{'exr share':>10}{f'vs exr {threads}t':>11}")
    results = []
    reference_row(machine, pool, repeat, -(-h // 32))
    for name, channels in images(np.random.default_rng(7), w, h):
        if name not in wanted:
            continue
        path = os.path.join(tmp, f"{len(results)}.exr")
        pe.write_exr(path, channels)
        image = pe.read_exr(path)
        work = [(c.data, image.width, c.n_lines, image.sizes) for c in image.chunks]
        mb = sum(2 * wd * n * sum(s) for _, wd, n, s in work) / 1e6

        def decode(a):
            return vorn_piz.piz_decode(*a)

        # The threads agree with one thread and with the pixels written.
        single = [decode(a) for a in work]
        assert list(pool.map(decode, work)) == single
        assert all(out == pe.expected_words(channels, image, c) for out, c in zip(single, image.chunks))
        del single

        def serial():
            for a in work * PIZ_PASSES:
                decode(a)

        def threaded():
            for _ in pool.map(decode, work * PIZ_PASSES):
                pass

        def read():
            with OpenEXR.File(path) as f:
                for ch in f.channels().values():
                    ch.pixels

        def exr(n):
            def timer():
                OpenEXR.set_global_thread_count(n)  # its pool started outside the time
                return timed(read)
            return timer

        machine.decode_all(path)  # each process has read the file
        t1, tt, s, (e1, et, p1, pt) = scaling_case(machine, serial, threaded, repeat,
                                                   (exr(0), exr(threads), lambda: machine.decode_one(path),
                                                    lambda: machine.decode_all(path)))
        t1, tt = t1 / PIZ_PASSES, tt / PIZ_PASSES  # one pass over the image
        OpenEXR.set_global_thread_count(0)
        os.remove(path)
        share, exr_share, vs_exr = t1 / tt / s, e1 / et / s, et / tt
        procs_share = threads * p1 / pt / s
        print(f"{wanted[name]:24}{mb / t1:9.0f}{mb / tt:9.0f}{t1 / tt:8.2f}x{s:8.2f}x{share:6.0%}"
              f"{procs_share:8.0%}{mb / e1:8.0f}{mb / et:8.0f}{exr_share:10.0%}{vs_exr:10.2f}x")
        results.append((wanted[name], share, vs_exr))
        if where:
            print("  " + where_line(work, decode, pool, repeat, threads))
    for label, share, vs_exr in results:
        print(f"  {label}: share {share:.0%} (target >= {PIZ_SHARE:.0%}) {mark(share >= PIZ_SHARE)}; "
              f"{vs_exr:.2f}x OpenEXR on {threads} threads (target >= {EXR_RATIO}x) {mark(vs_exr >= EXR_RATIO)}")
    return all(share >= PIZ_SHARE and vs_exr >= EXR_RATIO for _, share, vs_exr in results)


def algebra_calls():
    """(label, one call, best-of cap): the heavy cases, each call independent of
    the others; last, for reference, a NumPy fill of a fresh array as large as
    the product tensor's result, without the lock: how far writing that much
    memory scales here."""
    import numpy as np
    import vorn_dim10_sig0_int64 as d10
    import vorn_dim6_sig0_float64 as d6

    rng = random.Random(0)
    a = mv(d10, {i: rng.randint(-100, 100) or 1 for i in range(1024)})
    b = mv(d10, {i: rng.randint(-100, 100) or 1 for i in range(1024)})
    even = [i for i in range(1024) if bin(i).count("1") % 2 == 0]  # closure: the 512 even blades
    c = mv(d10, {i: rng.randint(-500001, 500001) or 1 for i in rng.sample(even, 256)})
    ids = list(range(64))
    return [
        ("gp dim 10, 1024 x 1024 blades", lambda: d10.gp(a, b), None),
        ("gp_mod dim 10, 1024 x 1024", lambda: d10.gp_mod(a, b, 4294967291), None),
        ("inv mod 1000003, 256 blades", lambda: d10.inv(c, 1000003), 2),
        ("product_tensor_gp dim 6, 64^3", lambda: d6.product_tensor_gp(ids, ids, ids), None),
        ("(np fill of 2 MiB, ref.)", lambda: np.empty(64 * 64 * 64).fill(0.0), None),
    ]


def algebra_cases(machine, pool, repeat):
    """Pool tasks of each case, each making enough calls to last about
    ALGEBRA_TASK_SECONDS, so that handing it to the pool does not
    count, against the same calls one after another."""
    threads = machine.threads
    print(f"algebra: pool tasks of about {ALGEBRA_TASK_SECONDS * 1e3:.0f} ms or one call, "
          f"{ALGEBRA_SERIAL_SECONDS:.1f} s of them or 2 a thread; scaling = 1 thread / {threads} threads")
    print(f"{'case':34}{'call ms':>9}{'calls':>7}{'1 thread':>9}{f'{threads} thr':>9}{'scaling':>9}"
          f"{'machine':>9}{'share':>7}")
    ok = True
    for label, call, cap in algebra_calls():
        call()  # first-call costs (imports, the thread's scratch) left out
        one = min(timed(call) for _ in range(3))
        per_task = max(1, round(ALGEBRA_TASK_SECONDS / one))
        # At least 2 tasks a thread, and about ALGEBRA_SERIAL_SECONDS of them.
        n_tasks = threads * max(2, round(ALGEBRA_SERIAL_SECONDS / (one * per_task * threads)))

        def task(_=None):
            for _ in range(per_task):
                call()

        def serial():
            for _ in range(n_tasks):
                task()

        def threaded():
            for _ in pool.map(task, range(n_tasks)):
                pass

        threaded()
        t1, tt, s, _ = scaling_case(machine, serial, threaded, min(repeat, cap or repeat))
        share = t1 / tt / s
        reference = label.startswith("(")
        ok &= reference or share >= ALGEBRA_SHARE
        target = "" if reference else f"  (target >= {ALGEBRA_SHARE:.0%}) {mark(share >= ALGEBRA_SHARE)}"
        print(f"{label:34}{one * 1e3:9.3f}{n_tasks * per_task:7}{t1 * 1e3:9.1f}{tt * 1e3:9.1f}"
              f"{t1 / tt:8.2f}x{s:8.2f}x{share:6.0%}{target}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--only", choices=("piz", "algebra"))
    ap.add_argument("--size", default="3840x2160", help="PIZ image size, WxH")
    ap.add_argument("--where", action="store_true", help="PIZ: where the threads' time goes (where_line)")
    args = ap.parse_args()
    size = tuple(map(int, args.size.split("x")))
    machine = Machine(args.threads)
    results = []
    try:
        with concurrent.futures.ThreadPoolExecutor(args.threads) as pool:
            if args.only in (None, "piz"):
                results.append(("PIZ", piz_cases(machine, pool, args.repeat, size, args.where)))
            if args.only in (None, "algebra"):
                results.append(("algebra", algebra_cases(machine, pool, args.repeat)))
    finally:
        machine.close()
    print("; ".join(f"{name}: {'every target met' if ok else 'short of a target'}" for name, ok in results))


if __name__ == "__main__":
    main()
