"""Result lines of the test scripts.

  summary.py pytest LABEL JUNIT_XML STATUS RECORD
      prints "LABEL: N passed, N failed, N skipped" for one pytest run and
      appends it to the RECORD file;
  summary.py total RECORD STATUS FUZZ_LOG FUZZ_STATUS
      prints the fuzz run's figures (with the share of blocks that took the
      decoder's restart, when the log has the fuzz target's "restart:" line),
      then "total: N passed, N failed, N skipped" over the recorded runs
      (the pytest runs, and each target's counts that scripts/platforms.sh
      records): the closing line of .ci/run.

A pytest run that ended without writing its results (a sanitizer report ends
the process at once), a failed fuzz run, or a failed step outside the tests
(set-up, build) each count as one failure, so the closing line never reads
"0 failed" when the run failed. Runs on any Python 3.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def counts_line(label, passed, failed, skipped):
    return f"{label}: {passed} passed, {failed} failed, {skipped} skipped"


def pytest_run(label, xml_path, status, record):
    status = int(status)
    try:
        root = ET.parse(xml_path).getroot()
        suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
        total = sum(int(s.get("tests", 0)) for s in suites)
        failed = sum(int(s.get("failures", 0)) + int(s.get("errors", 0)) for s in suites)
        skipped = sum(int(s.get("skipped", 0)) for s in suites)
        passed, note = total - failed - skipped, ""
    except (OSError, ET.ParseError):
        passed, failed, skipped = 0, 0, 0
        note = f" (pytest ended with status {status} before writing its results)"
    if status != 0 and failed == 0:
        failed = 1
        note = note or f" (pytest ended with status {status})"
    print(counts_line(label, passed, failed, skipped) + note, flush=True)
    with open(record, "a") as f:
        f.write(json.dumps({"label": label, "passed": passed, "failed": failed, "skipped": skipped}) + "\n")


def fuzz_figures(log_path, status):
    """The fuzz line and the number of failures it adds."""
    status = int(status)
    try:
        with open(log_path, errors="replace") as f:
            log = f.read()
    except OSError:
        log = ""
    runs = re.search(r"stat::number_of_executed_units:\s*(\d+)", log)
    rate = re.search(r"stat::average_exec_per_sec:\s*(\d+)", log)
    seconds = re.search(r"Done \d+ runs in (\d+) second", log)
    new = re.search(r"stat::new_units_added:\s*(\d+)", log)
    findings = len(re.findall(r"Test unit written to", log))  # libFuzzer's line for each crash input it saves
    # The fuzz target's own line at exit: how many blocks took the decoder's restart.
    restart = re.search(r"^restart: (.*\S)", log, re.M)
    parts = [f"{runs[1]} executions" if runs else "executions unknown"]
    if seconds:
        parts[0] += f" in {seconds[1]} s"
    if rate:
        parts[0] += f" ({rate[1]}/s)"
    if new:
        parts.append(f"{new[1]} new inputs")
    parts.append(f"{findings} finding{'' if findings == 1 else 's'}")
    line = "fuzz: " + ", ".join(parts)
    if restart:
        line += f"; restart: {restart[1]}"
    if status != 0:
        line += f"; run_fuzz.sh ended with status {status}: counted as 1 failed"
    return line, 1 if status != 0 else 0


def total(record, status, fuzz_log, fuzz_status):
    runs = []
    if os.path.exists(record):
        with open(record) as f:
            runs = [json.loads(line) for line in f if line.strip()]
    passed = sum(r["passed"] for r in runs)
    failed = sum(r["failed"] for r in runs)
    skipped = sum(r["skipped"] for r in runs)
    line, fuzz_failed = fuzz_figures(fuzz_log, fuzz_status)
    if int(status) != 0 and failed == 0:
        print("a step outside the tests failed (see above): counted as 1 failed")
        failed = 1
    print(line)
    print(counts_line("total", passed, failed + fuzz_failed, skipped), flush=True)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"pytest": pytest_run, "total": total}[command](*args)
