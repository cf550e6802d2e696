"""The shipped zemupgrade running fleets against zem-sims, all in one network
namespace (tests/netns-run with ZEM_NETNS_ADDRS: the PC first, then the adapters).

    fleet.py BUILD_DIR CASE      run one case
    fleet.py --list              the case names
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flow"))
from case_table import Failure, check, main  # noqa: E402
from pty_screen import Screen  # noqa: E402
from sims import PASSWORD, PC, PC2, PRODUCT, Sims, adapter_addresses  # noqa: E402

IMAGE_VERSION = "2.0.0-sample"
GOOD = ("upgraded", "already current")

# Each fleet case: how many adapters, the simulators' own faults by position,
# the fleet's extra options, and the outcome expected of each position (the rest: upgraded).
FLEETS = {
    "forty_at_once": {
        # Every other adapter fetches from the PC's second address (local=).
        "count": 40, "jobs": 40, "status": 0, "second_local": True,
    },
    "mixed_outcomes": {
        "count": 6, "jobs": 6, "status": 1, "json": True,
        "sims": {0: ["--password", "not-the-fleet-one"],
                 1: ["--product-name", "ZEM-9999"],
                 3: ["--version-before", IMAGE_VERSION]},
        "silent": [2],  # an address on the wire where nothing answers
        "expect": {0: ("failed", "the adapter refused user admin's password"),
                   1: ("failed", "ZEM-9999"),
                   2: ("failed", None),
                   3: ("already current", None)},
    },
}


def run_fleet(build, work, addresses, jobs, extra_options=(), lines=None, wait=True):
    list_path = os.path.join(work, "fleet.list")
    with open(list_path, "w") as f:
        f.write("# the test's adapters\n")
        for line in (lines or addresses):
            f.write(line + "\n")
    password = os.path.join(work, "password")
    with open(password, "w") as f:
        f.write("fleet-secret\n")
    report = os.path.join(work, "report")
    cmd = [os.path.join(build, "zemupgrade"), "--fleet", list_path, "--jobs", str(jobs), "--report", report,
           "--yes", "--product", PRODUCT, "--password-file", password, "--timeout", "20"] + list(extra_options)
    print("run  " + " ".join(cmd))
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            text=True, start_new_session=True)
    if not wait:
        return proc, report
    out, err = proc.communicate(timeout=300)
    return proc.returncode, out, err, report


def read_fleet_json(report):
    path = os.path.join(report, "fleet.json")
    check(os.path.exists(path), "fleet.json written")
    return json.load(open(path))


def verify_records(fleet, addresses, expect):
    records = fleet["adapters"]
    check([r["device"] for r in records] == addresses, "fleet.json: one record per adapter, in list order")
    for i, (address, record) in enumerate(zip(addresses, records)):
        outcome, text = expect.get(i, ("upgraded", None))
        check(record["outcome"] == outcome,
              "%s: outcome %r (expected %r; message %r)" % (address, record["outcome"], outcome, record.get("message")))
        if text is not None:
            check(text in (record.get("message") or ""), "%s: message names %r" % (address, text))
        status = {"upgraded": 0, "already current": 0, "cancelled": 2}.get(outcome, 1)
        if outcome != "not started" and "ended by signal" not in (text or ""):
            check(record["status"] == status, "%s: status %s (expected %d)" % (address, record["status"], status))
        if outcome == "upgraded":
            check(record["before"]["software_version"] == "1.4.2" and
                  record["after"]["software_version"] == IMAGE_VERSION,
                  "%s: before 1.4.2, after %s" % (address, IMAGE_VERSION))


def verify_sims(results, addresses, expect):
    for i, address in enumerate(addresses):
        if address not in results:
            continue
        status, report = results[address]
        check(report is not None, "%s: zem-sim wrote its report" % address)
        if expect.get(i, ("upgraded",))[0] == "upgraded":
            check(status == 0 and report["verdict"] == "intact" and report["image"]["matches_expected"],
                  "%s: zem-sim received the image intact (%s)" % (address, report["verdict"]))
        else:
            check(report["verdict"] == "no-transfer", "%s: nothing was sent (%s)" % (address, report["verdict"]))


def run_fleet_case(build, name, work):
    case = FLEETS[name]
    addresses = adapter_addresses(case["count"])
    silent = [addresses[i] for i in case.get("silent", [])]
    live = [a for a in addresses if a not in silent]
    sims = Sims(build, work, live, extra={addresses[i]: o for i, o in case.get("sims", {}).items()})
    local = {a: (PC2 if case.get("second_local") and i % 2 else PC) for i, a in enumerate(addresses)}
    lines = [a + (" local=" + PC2 if local[a] == PC2 else "") for a in addresses]
    try:
        status, out, err, report = run_fleet(build, work, addresses, case["jobs"],
                                             ["--json"] if case.get("json") else [], lines=lines)
    finally:
        results = sims.stop()
    try:
        check(status == case["status"], "fleet exit status %d (expected %d)" % (status, case["status"]))
        fleet = read_fleet_json(report)
        check(fleet["status"] == status, "fleet.json holds the exit status")
        expect = case.get("expect", {})
        verify_records(fleet, addresses, expect)
        verify_sims(results, addresses, expect)
        if case.get("second_local"):
            check(all(results[a][1]["tftp"]["server"].startswith(local[a] + ":") for a in addresses),
                  "each adapter fetched from its line's local address (%s or %s)" % (PC, PC2))
            check(all(r["local"] == local[r["device"]] for r in fleet["adapters"]), "fleet.json: each one's local")
        for address in addresses:
            log = os.path.join(report, address + ".log")
            check(os.path.exists(log) and os.path.getsize(log) > 0, "%s: its trace log is in the report" % address)
            check(os.path.exists(os.path.join(report, address + ".stderr")), "%s: its standard error is kept" % address)
        if case.get("json"):
            # The children's JSON Lines, whole lines interleaved, nothing else.
            events = [json.loads(line) for line in out.splitlines()]
            results = [e for e in events if e["event"] == "result"]
            check(sorted(e["device"] for e in results) == sorted(addresses), "--json: one result line per adapter")
            check(all(e["device"] in addresses and e["event"] in ("stage", "progress", "message", "result")
                      for e in events), "--json: every line an event of one of the adapters")
        else:
            # Off a terminal: one line per event, the summary at the end.
            check(all(("%s stage" % a) in " ".join(out.split()) for a in addresses), "a line for each adapter's stages")
            check("%d adapters in" % len(addresses) in out, "the summary line")
    except Failure:
        print("---- fleet stdout\n" + out[-6000:] + "\n---- fleet stderr\n" + err[-3000:])
        raise


def case_list_errors(build, work):
    """Bad list files and fleet options: a line per fault with its number, the
    usage status, nothing started."""
    bad = ["10.77.1.1", "10.77.1", "10.77.1.3 colour=red", "10.77.1.1 user=tech", "10.77.1.4 product=",
           "10.77.1.5 local=10.77.0.300"]
    status, out, err, report = run_fleet(build, work, [], 4, lines=bad)
    for number, text in [(3, "fewer than four parts"), (4, "unknown key \"colour\""),
                         (5, "device 10.77.1.1 is already on line 2"), (6, "product= has no value"),
                         (7, "local=\"10.77.0.300\" is not an IPv4 address")]:
        check(("fleet.list:%d: " % number) in err and text in err, "line %d reported: %s" % (number, text))
    check("5 bad lines" in err, "the count of bad lines")
    check(status == 64, "usage status 64 (got %d)" % status)
    check(not os.path.exists(report), "nothing started: no report folder")
    # A line without product= when the fleet names none either.
    list_path = os.path.join(work, "fleet.list")
    with open(list_path, "w") as f:
        f.write("10.77.1.1 product=ZEM-4200\n10.77.1.2\n")
    tool = subprocess.run([os.path.join(build, "zemupgrade"), "--fleet", list_path, "--yes"],
                          capture_output=True, text=True, timeout=30)
    check(tool.returncode == 64 and "fleet.list:2: no product=" in tool.stderr,
          "a line without product= and no --product/--any-product: line 2, status 64")
    for options, text in [(["--jobs", "0"], "--jobs"), ([], "lists no adapter")]:
        with open(list_path, "w") as f:
            f.write("# empty\n" if not options else "10.77.1.1\n")
        tool = subprocess.run([os.path.join(build, "zemupgrade"), "--fleet", list_path, "--yes", "--any-product"] +
                              options, capture_output=True, text=True, timeout=30)
        check(tool.returncode == 64 and text in tool.stderr, "%s: status 64, says %r" % (options, text))


def interrupt_case(build, work, signals):
    """Four adapters, two at a time; Ctrl-C (SIGINT to the fleet alone) once
    the first two are uploading or later."""
    addresses = adapter_addresses(4)
    sims = Sims(build, work, addresses)
    try:
        proc, report = run_fleet(build, work, addresses, 2, wait=False)
        seen, deadline = [], time.monotonic() + 60
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line)
            if "stage restart" in line:
                break
        check(any("stage restart" in line for line in seen), "an adapter reached its restart")
        for n in range(signals):
            proc.send_signal(signal.SIGINT)
            time.sleep(0.5)
        out, err = proc.communicate(timeout=200)
        out = "".join(seen) + out
    finally:
        results = sims.stop()
    try:
        fleet = read_fleet_json(report)
        expect = {2: ("not started", None), 3: ("not started", None)}
        if signals == 1:
            check("no further adapters are started" in err, "the first Ctrl-C says what happens")
        else:
            expect.update({0: ("cancelled", None), 1: ("cancelled", None)})
            check("cancelling the running upgrades" in err, "the second Ctrl-C says it cancels them")
        verify_records(fleet, addresses, expect)
        check(proc.returncode == 1, "fleet exit status 1 (got %d)" % proc.returncode)
        for address in addresses[2:]:
            # (The harness's own check that zem-sim listens is a connection without a request.)
            check(not any(r.get("path") for r in results[address][1]["http"]), "%s: never asked" % address)
    except Failure:
        print("---- fleet stdout\n" + out[-6000:] + "\n---- fleet stderr\n" + err[-3000:])
        raise


def case_child_killed(build, work):
    """A child that dies without its result line (SIGKILL during the restart):
    its record says so; the other is then cancelled (Ctrl-C twice)."""
    addresses = adapter_addresses(2)
    sims = Sims(build, work, addresses)
    try:
        proc, report = run_fleet(build, work, addresses, 2, wait=False)
        restarting = set()
        while len(restarting) < 2:
            line = proc.stdout.readline()
            if line == "":
                raise Failure("the fleet ended before both adapters restarted")
            restarting |= {a for a in addresses if ("%s stage restart" % a) in " ".join(line.split())}
        children = subprocess.run(["pgrep", "-P", str(proc.pid), "-f", "device " + addresses[0] + " "],
                                  capture_output=True, text=True).stdout.split()
        check(len(children) == 1, "the child of %s found" % addresses[0])
        os.kill(int(children[0]), signal.SIGKILL)
        time.sleep(1)
        proc.send_signal(signal.SIGINT)
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        sims.stop()
    fleet = read_fleet_json(report)
    verify_records(fleet, addresses, {0: ("failed", "ended by signal Killed without a result"),
                                      1: ("cancelled", "Upgrade Failed: User Abort")})
    check(fleet["adapters"][0]["status"] == 128 + signal.SIGKILL, "the killed child's status: 128 + 9")
    check(proc.returncode == 1, "fleet exit status 1")


def case_terminal_table(build, work):
    """On a terminal: the live table, redrawn in place; Ctrl-C typed there
    reaches the fleet alone (the running child goes on), a second cancels it."""
    addresses = adapter_addresses(2)
    sims = Sims(build, work, addresses)
    list_path = os.path.join(work, "fleet.list")
    with open(list_path, "w") as f:
        f.write("\n".join(addresses) + "\n")
    report = os.path.join(work, "report")
    os.environ["ZEM_PASSWORD"] = PASSWORD
    try:
        screen = Screen([os.path.join(build, "zemupgrade"), "--fleet", list_path, "--yes", "--product", PRODUCT,
                         "--jobs", "1", "--report", report])
        screen.expect(r"ADAPTER +STAGE +PROGRESS +TIME +OUTCOME")
        screen.expect(r"10\.77\.1\.1 +restart +\[#* *\] +\d+%", 60)
        check(True, "a row of the running adapter with its stage and progress bar")
        check(re.search(r"10\.77\.1\.2 +- +\(waiting for its turn\)", screen.seen), "a row of the waiting one")
        check("\x1b[" in screen.seen and re.search(r"\x1b\[\d+A", screen.seen), "the table is redrawn in place")
        os.write(screen.fd, b"\x03")
        screen.expect("no further adapters are started")
        screen.expect(r"\[stopping: no new starts\]")
        time.sleep(1.5)
        child = subprocess.run(["pgrep", "-f", "device %s " % addresses[0]], capture_output=True, text=True)
        check(child.stdout.strip() != "", "the running child did not hear the terminal's Ctrl-C")
        os.write(screen.fd, b"\x03")
        screen.expect("cancelling the running upgrades")
        status = screen.status(30)
    finally:
        sims.stop()
    check(status == 1, "fleet exit status 1 (got %d)" % status)
    check(re.search(r"10\.77\.1\.1 +cancelled", screen.seen) and "2 adapters in" in screen.seen,
          "the summary table")
    verify_records(read_fleet_json(report), addresses, {0: ("cancelled", None), 1: ("not started", None)})


CASES = dict({name: None for name in FLEETS},
             list_errors=case_list_errors,
             child_killed=case_child_killed,
             terminal_table=case_terminal_table,
             interrupt_once=lambda build, work: interrupt_case(build, work, 1),
             interrupt_twice=lambda build, work: interrupt_case(build, work, 2))


def run_case(build, name):
    work = tempfile.mkdtemp(prefix="zem-fleet-")
    try:
        if name in FLEETS:
            run_fleet_case(build, name, work)
        else:
            CASES[name](build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(list(CASES), run_case))
