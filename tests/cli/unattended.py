#!/usr/bin/env python3
"""Unattended runs of one adapter: zemupgrade's command line against zem-sim.
Each case runs inside a network namespace of its own (tests/netns-run): the PC
is zempc at 10.77.0.1, the adapter zem-sim at 10.77.0.2. Most cases run
zemupgrade-testclock (the shipped command line on a clock 10 times as fast:
the 50-second restart wait takes 5 s, --timeout 3 takes 0.3 s); one runs the
shipped zemupgrade on the real clock. With --json every line of standard output
is checked against the contract of the stream (jsonlines.py).

    unattended.py BUILD_DIR CASE      run one case (inside the namespace)
    unattended.py --list              the case names
"""
import json
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flow"))
import case_table  # noqa: E402
from case_table import Failure, check  # noqa: E402
from flow import wait_for_port  # noqa: E402
from jsonlines import check_stream  # noqa: E402
from ordinary_user import AS_NOBODY, program_copy, set_unprivileged_port_start  # noqa: E402

ZEM = "10.77.0.2"
PC = "10.77.0.1"
RATE = 10
IMAGE_VERSION = "2.0.0-sample"
ERROR_TITLE = "ZEM Firwmare Upgrade Error"
AUTH = ["--user", "admin", "--password", "zem-secret", "--realm", "ZEM Admin", "--qop", "auth"]
FULL_UPGRADE = ["notice", "address", "status", "confirm", "command", "upload", "restart", "verify", "done"]

# Each case: zem-sim's options, zemupgrade's options after --device ZEM --yes,
# how the password comes (stdin / file / env), and what must come out.
# "sent": whether the upgrade command may reach the adapter; "image": whether
# the image must arrive whole.
CASES = {
    "upgraded": dict(
        sim=AUTH, args=["--product", "ZEM-4200", "--password-file", "-"], password=("stdin", "zem-secret"),
        status=0, outcome="upgraded", message=None, image=True,
        stages=["notice", "address", "status", "credentials", "status", "confirm", "command", "upload", "restart",
                "verify", "done"]),
    "already_current": dict(
        sim=["--version-before", IMAGE_VERSION], args=["--any-product"], status=0, outcome="already current",
        message_has=["already runs version " + IMAGE_VERSION], sent=False,
        stages=["notice", "address", "status", "confirm", "done"]),
    "force": dict(
        sim=["--version-before", IMAGE_VERSION], args=["--any-product", "--force"], status=0,
        outcome="upgraded", message=None, image=True, stages=FULL_UPGRADE),
    "wrong_product": dict(
        sim=[], args=["--product", "zem9999"], status=1, outcome="failed",
        message_has=['"ZEM-4200"', '"zem9999"'], sent=False),
    "refused_password": dict(
        sim=AUTH, args=["--any-product", "--password-file", "FILE"], password=("file", "guess"), status=1,
        outcome="failed", message="the adapter refused user admin's password", sent=False),
    "other_user_refused": dict(
        sim=AUTH, args=["--any-product", "--user", "root"], password=("env", "zem-secret"), status=1,
        outcome="failed", message="the adapter refused user root's password", sent=False),
    "no_password_given": dict(
        sim=AUTH, args=["--any-product"], status=1, outcome="failed",
        message_has=["asks for a password", "--password-file", "ZEM_PASSWORD"], sent=False),
    # Every accepted request uses its nonce up: the upgrade command and the read
    # after the restart each meet a new nonce and are retried once, silently.
    "stale_nonce": dict(
        sim=AUTH + ["--nonce-policy", "every"], args=["--any-product"], password=("env", "zem-secret"),
        status=0, outcome="upgraded", message=None, image=True, stale=2, credentials=1),
    "no_answer": dict(
        sim=["--never-close", "status", "--max-seconds", "20"], args=["--any-product", "--timeout", "3"],
        status=1, outcome="failed",
        message="no answer from the adapter to the status page within 3 seconds (--timeout)", sent=False),
    "no_response": dict(
        sim=["--close-without-answer", "status"], args=["--any-product"], status=1, outcome="failed",
        message="Upgrade Failed: No Response From ZEM", title=ERROR_TITLE, sent=False),
    "no_read_request": dict(
        sim=["--no-rrq", "--max-seconds", "20"], args=["--any-product", "--timeout", "3"], status=1,
        outcome="failed", message="the adapter did not ask for the image within 3 seconds (--timeout)",
        sent=True, image=False, stages=["notice", "address", "status", "confirm", "command", "waiting"]),
    "other_version_after_restart": dict(
        sim=["--version-after", "2.0.1-other"], args=["--any-product"], status=1,
        outcome="restarted but reports 2.0.1-other", message_has=['"2.0.1-other"', '"' + IMAGE_VERSION + '"'],
        image=True, after="2.0.1-other"),
    "expected_other_version": dict(
        sim=["--version-after", "2.0.1-other"], args=["--any-product", "--expect-version", "2.0.1-other"],
        status=0, outcome="upgraded", message=None, image=True, after="2.0.1-other"),
    "invalid_address": dict(
        sim=[], device="10.77.0.256", args=["--any-product"], status=1, outcome="failed",
        message="Invalid IP Address", title="Error", sent=False, asked=False),
    "local_not_offered": dict(
        sim=[], args=["--any-product", "--local", "10.77.9.9"], status=1, outcome="failed",
        message_has=["--local 10.77.9.9", "(" + PC + ")"], sent=False, asked=False),
    "local_offered": dict(
        sim=[], args=["--any-product", "--local", "010.077.000.001"], status=0, outcome="upgraded",
        message=None, image=True),
    # SIGINT while the tool waits for the read request: as Cancel would.
    "interrupted": dict(
        sim=["--no-rrq", "--max-seconds", "20"], args=["--any-product"], interrupt=("waiting", signal.SIGINT),
        status=2, outcome="cancelled", message="Upgrade Failed: User Abort", title=ERROR_TITLE, sent=True,
        image=False),
    # SIGTERM during the restart wait: the same, and no status read after it.
    "terminated": dict(
        sim=[], args=["--any-product"], interrupt=("restart", signal.SIGTERM), status=2, outcome="cancelled",
        message="Upgrade Failed: User Abort", title=ERROR_TITLE, sent=True, image=False, verified=False,
        stages=["notice", "address", "status", "confirm", "command", "upload", "restart"]),
    # An ordinary user whose program may not bind the TFTP ports: refused
    # before the notice, with the reason and the result, nothing sent.
    "no_right_to_bind": dict(
        sim=[], args=["--any-product"], as_nobody=True, status=1, outcome="failed",
        message_has=["bind the TFTP ports 69 to 168"], sent=False, asked=False, stages=[]),
    # On a terminal: a line per step, and a progress line redrawn in place.
    "terminal": dict(
        sim=[], args=["--any-product"], json=False, terminal=True, status=0, image=True),
    # The shipped program on the real clock, lines for a person (no --json), and its log.
    "real_clock": dict(
        sim=["--restart-seconds", "20"], args=["--any-product"], shipped=True, json=False, status=0,
        image=True, log=True),
}


def start_tool(command, env, stdin_text):
    tool = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if stdin_text is not None:
        tool.stdin.write(stdin_text)
    tool.stdin.close()
    tool.stdin = None  # communicate() must not touch it again
    return tool


def run_in_terminal(command, env):
    """Runs command on a pseudo-terminal; returns its status and everything it wrote there."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(command[0], command, env)
    out = b""
    deadline = time.time() + 150
    while time.time() < deadline:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the program has ended and closed the terminal
            break
        if not chunk:
            break
        out += chunk
    _, wait_status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(wait_status), out.decode(errors="replace")


def run_tool(case, command, env, stdin_text):
    """Runs zemupgrade as the case says; returns its status, standard output and error."""
    if case.get("terminal"):
        status, output = run_in_terminal(command, env)
        return status, output, ""
    tool = start_tool(command, env, stdin_text)
    try:
        if "interrupt" not in case:
            stdout, stderr = tool.communicate(timeout=150)
            return tool.returncode, stdout, stderr
        # Read events until the stage begins, then send the signal.
        stage, signal_number = case["interrupt"]
        lines = []
        for line in tool.stdout:
            lines.append(line)
            event = json.loads(line)
            if event.get("event") == "stage" and event.get("stage") == stage:
                tool.send_signal(signal_number)
                break
        rest, stderr = tool.communicate(timeout=30)
        return tool.returncode, "".join(lines) + rest, stderr
    except subprocess.TimeoutExpired:
        tool.kill()
        raise Failure("zemupgrade did not end in time")


def run_case(build, name):
    case = CASES[name]
    subprocess.run(["ip", "addr", "add", ZEM + "/32", "dev", "lo"], check=True)
    image = os.path.join(build, "firmware", "sample.bin")
    work = tempfile.mkdtemp(prefix="zem-cli-")
    report_path = os.path.join(work, "report.json")
    sim_cmd = [os.path.join(build, "zem-sim"), "--address", ZEM, "--expect-image", image, "--report", report_path,
               "--restart-seconds", "3", "--version-before", "1.4.2", "--max-seconds", "120"] + case["sim"]
    sim_log = open(os.path.join(work, "sim.log"), "w")
    sim = subprocess.Popen(sim_cmd, stderr=sim_log)
    status, stdout, stderr = None, "", ""
    try:
        if not wait_for_port(ZEM, 80, 10):
            raise Failure("zem-sim does not listen on %s:80" % ZEM)
        env = {k: v for k, v in os.environ.items() if k != "ZEM_PASSWORD"}
        stdin_text = None
        args = list(case["args"])
        how, password = case.get("password", (None, None))
        if how == "stdin":
            stdin_text = password + "\n"
        elif how == "file":
            path = os.path.join(work, "password")
            with open(path, "w") as f:
                f.write(password + "\r\n")
            args[args.index("FILE")] = path
        elif how == "env":
            env["ZEM_PASSWORD"] = password
        json_mode = case.get("json", True)
        log_path = os.path.join(work, "trace.log")
        if json_mode:
            args.append("--json")
        if case.get("log"):
            args += ["--log", log_path]
        if case.get("as_nobody"):
            set_unprivileged_port_start(1024)  # the usual limit
            program = AS_NOBODY + [program_copy(os.path.join(build, "zemupgrade"), work, capability=False)]
        elif case.get("shipped"):
            program = [os.path.join(build, "zemupgrade")]
        else:
            program = [os.path.join(build, "zemupgrade-testclock"), str(RATE)]
        command = program + ["--device", case.get("device", ZEM), "--yes"] + args
        print("run  " + " ".join(command))
        status, stdout, stderr = run_tool(case, command, env, stdin_text)
    finally:
        if sim.poll() is None:
            time.sleep(0.3)
            sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()
        sim_log.close()
    report = json.load(open(report_path)) if os.path.exists(report_path) else None
    try:
        verify(case, status, stdout, stderr, report, log_path)
    except Failure:
        print("---- zemupgrade standard output")
        print(stdout[-6000:])
        print("---- zemupgrade standard error")
        print(stderr[-3000:])
        print("---- zem-sim report")
        print(json.dumps(report, indent=1)[-4000:] if report else "(none)")
        raise


def verify(case, status, stdout, stderr, report, log_path):
    check(status == case["status"], "exit status %d (expected %d)" % (status, case["status"]))
    if case.get("json", True):
        events = check_stream(stdout, case.get("device", ZEM), status)
        result = events[-1]
        stages = [e["stage"] for e in events if e["event"] == "stage"]
        messages = [e for e in events if e["event"] == "message"]
        check(result["outcome"] == case["outcome"], "outcome %r (expected %r)" % (result["outcome"], case["outcome"]))
        check(result["image_version"] == IMAGE_VERSION, "result names the image's version")
        if "message" in case:
            check(result["message"] == case["message"], "result message %r" % result["message"])
        for part in case.get("message_has", []):
            check(result["message"] is not None and part in result["message"], "result message holds %r" % part)
        if result["message"] is not None:
            check(messages and messages[-1]["text"] == result["message"], "the ending text was a message event")
            check(messages[-1]["title"] == case.get("title", "zemupgrade"), "message title %r" % messages[-1]["title"])
        if "stages" in case:
            check(stages == case["stages"], "stages %s" % stages)
        expected_local = PC if case.get("asked", True) else None
        check(result["local"] == expected_local, "local address %s" % result["local"])
        if case["outcome"] in ("upgraded", "already current") or case.get("after"):
            check(result["before"] is not None and result["before"]["software_version"] in ("1.4.2", IMAGE_VERSION),
                  "fields before the upgrade")
        if case.get("image"):
            after = case.get("after", IMAGE_VERSION)
            check(result["after"] is not None and result["after"]["software_version"] == after,
                  "version after the restart %s" % (result["after"] or {}).get("software_version"))
            upload = [e for e in events if e["event"] == "progress" and e["stage"] == "upload"]
            check(upload and upload[-1]["done"] == upload[-1]["total"] == 748972, "upload progress reached the size")
            restart = [e for e in events if e["event"] == "progress" and e["stage"] == "restart"]
            check(restart and restart[-1]["done"] == restart[-1]["total"] == 50, "restart progress reached 50 s")
            check(all(k in result["seconds"] for k in ("status", "upload", "restart", "verify")), "seconds per stage")
        if "credentials" in case:
            check(stages.count("credentials") == case["credentials"], "credentials asked %d times"
                  % stages.count("credentials"))
    elif case.get("terminal"):
        lines = stdout.replace("\r\n", "\n").split("\n")
        check(lines[-2].startswith("zemupgrade %s: upgraded to %s (status 0" % (ZEM, IMAGE_VERSION)),
              "the last line says upgraded: %r" % lines[-2])
        check(any("uploading the image" in line for line in lines), "a line per step")
        redraws = re.findall(r"\r\x1b\[Kzemupgrade [0-9.]+: restart (\d+)/50 s", stdout)
        check(redraws and redraws[-1] == "50", "the progress line counts the restart to 50 s")
        # 5 s of restart on the fast clock: a few redraws a second, not one per tick.
        check(10 <= len(redraws) <= 40, "%d redraws of the restart's progress line" % len(redraws))
    else:
        check(stdout.rstrip("\n").split("\n")[-1].startswith("zemupgrade %s: upgraded to %s (status 0" % (ZEM, IMAGE_VERSION)),
              "the last line for a person says upgraded")
        check("uploading the image" in stdout and "restarts" in stdout, "a line per step")
    if case.get("log"):
        log = open(log_path).read()
        check("HTTP a4d0001:23456 to a4d0002:80" in log, "the log holds the trace point of a request")
        first = log.split("\n")[0]
        check(len(first) > 30 and first[4] == "-" and first[10] == "T" and first[23] == "Z" and
              "Client IP = a4d0001" in first, "log entries carry a millisecond time stamp (%r)" % first)

    # What the adapter saw.
    check(report is not None, "zem-sim wrote its report")
    http = [r for r in report["http"] if r["path"]]
    commands = [r for r in http if r["path"].startswith("/admin/upgrade")]
    if case.get("sent", True):
        check(commands, "the upgrade command reached the adapter")
    else:
        check(not commands, "no upgrade command was sent")
    if not case.get("asked", True):
        check(not http, "nothing reached the adapter (%d requests)" % len(http))
    if case.get("image"):
        check(report["image"]["matches_expected"] is True, "the image arrived intact byte for byte")
        check(report["restart"]["verify_served"] is True, "the status page was read after the restart")
    if case.get("verified") is False:
        check(not report["restart"]["verify_served"], "no status read after the restart")
    if "stale" in case:
        stale = [r for r in http if r["verdict"] in ("stale-nonce", "stale-once")]
        check(len(stale) == case["stale"], "stale nonces met and retried silently: %d" % len(stale))


if __name__ == "__main__":
    sys.exit(case_table.main(CASES, run_case))
