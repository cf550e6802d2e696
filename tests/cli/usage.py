#!/usr/bin/env python3
"""The shipped zemupgrade's command line without an adapter: usage errors (one
line on standard error naming the fault and pointing to --help, status 64,
nothing on standard output, nothing sent), --help, --version, and --log with
the wizard. Each case runs in a network namespace of its own (tests/netns-run)
in which a listener on the adapter's web port would see any request.

    usage.py BUILD_DIR CASE      run one case (inside the namespace)
    usage.py --list              the case names
"""
import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flow"))
import case_table  # noqa: E402
from case_table import check  # noqa: E402

USAGE = 64
DEVICE = ["--device", "10.77.0.2"]
GOOD = DEVICE + ["--yes", "--any-product"]

# name: (arguments, what the one line of standard error must hold)
USAGE_ERRORS = {
    "unknown_option": (["--colour"], "unknown option --colour"),
    "short_option": (["-d", "10.77.0.2"], "unknown option -d"),
    "abbreviated_option": (DEVICE + ["--ye", "--any-product"], "unknown option --ye"),
    "password_on_command_line": (GOOD + ["--password", "secret"], "never taken from the command line"),
    "password_abbreviating_the_file_option": (GOOD + ["--password=secret"], "never taken from the command line"),
    "missing_value_at_end": (["--yes", "--any-product", "--device"], "--device needs a value"),
    "missing_value_before_option": (["--device", "--yes", "--any-product"], "--device needs a value"),
    "value_to_a_flag": (DEVICE + ["--yes=1", "--any-product"], "--yes takes no value"),
    "two_modes": (GOOD + ["--fleet", "adapters.txt"], "--device and --fleet are two modes"),
    "help_with_a_mode": (["--help"] + DEVICE, "--help and --device are two modes"),
    "option_given_twice": (GOOD + ["--device", "10.77.0.3"], "--device is given twice"),
    "no_yes": (DEVICE + ["--any-product"], '"WARNING: Forcing a firmware upgrade on your ZEM ..." must be accepted with --yes'),
    "neither_product_option": (DEVICE + ["--yes"], "--product NAME, or waive the check with --any-product"),
    "both_product_options": (GOOD + ["--product", "zem4200"], "--product and --any-product exclude each other"),
    "unattended_option_alone": (["--force"], "--force needs --device or --fleet"),
    "fleet_option_without_fleet": (GOOD + ["--jobs", "4"], "--jobs needs --fleet"),
    "bad_timeout": (GOOD + ["--timeout", "2x"], '--timeout takes whole seconds from 1 to 86400, not "2x"'),
    "zero_jobs": (["--fleet", "adapters.txt", "--yes", "--jobs", "0"], '--jobs takes a number from 1 to 10000, not "0"'),
    "stray_argument": (GOOD + ["now"], 'unexpected argument "now"'),
    "unreadable_password_file": (GOOD + ["--password-file", "/nonexistent/pw"],
                                 "cannot read the password file /nonexistent/pw: No such file or directory"),
    "long_user": (GOOD + ["--user", "u" * 127], "--user takes at most 126 characters"),
    "long_password": (GOOD + ["--password-file", "PASSWORD_OF_127"], "is longer than 126 characters"),
    "empty_password_file": (GOOD + ["--password-file", "/dev/null"], "holds no password on its first line"),
    "unwritable_log": (GOOD + ["--log", "/nonexistent/trace.log"], "cannot write the log /nonexistent/trace.log"),
}


def listening_adapter():
    """A web port at the adapter's address: any request of the tool would come here."""
    subprocess.run(["ip", "addr", "add", "10.77.0.2/32", "dev", "lo"], check=True)
    server = socket.socket()
    server.bind(("10.77.0.2", 80))
    server.listen(8)
    server.setblocking(False)
    return server


def nothing_sent(server):
    try:
        server.accept()
        return False
    except BlockingIOError:
        return True


def run(build, args, **kwargs):
    return subprocess.run([os.path.join(build, "zemupgrade")] + args, capture_output=True, text=True,
                          timeout=30, **kwargs)


def usage_error(build, name):
    args, expected = USAGE_ERRORS[name]
    if "PASSWORD_OF_127" in args:
        path = os.path.join(tempfile.mkdtemp(prefix="zem-cli-"), "password")
        with open(path, "w") as f:
            f.write("p" * 127 + "\n")  # one more than the credentials dialog keeps
        args = [path if a == "PASSWORD_OF_127" else a for a in args]
    server = listening_adapter()
    tool = run(build, args, stdin=subprocess.DEVNULL)
    print("run  zemupgrade " + " ".join(args))
    check(tool.returncode == USAGE, "status %d (expected %d)" % (tool.returncode, USAGE))
    check(tool.stdout == "", "nothing on standard output")
    lines = tool.stderr.split("\n")
    check(len(lines) == 2 and lines[1] == "", "one line on standard error: %r" % tool.stderr)
    check(lines[0].startswith("zemupgrade: ") and expected in lines[0], "the line names the fault: %r" % lines[0])
    check(lines[0].endswith("(see zemupgrade --help)"), "the line points to --help")
    check(nothing_sent(server), "nothing was sent to the adapter")


def help_text(build, name):
    tool = run(build, ["--help"])
    check(tool.returncode == 0 and tool.stderr == "", "status 0, nothing on standard error")
    text = tool.stdout
    # Every option, on a line of its own that begins with it.
    source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "options.cpp")).read()
    options = re.findall(r'\{"([a-z-]+)", (?:no|required)_argument', source)
    check(len(options) >= 17, "the option table read (%d options)" % len(options))
    for option in options:
        check(re.search(r"^  --%s\b" % re.escape(option), text, re.M), "--%s has its line" % option)
    check("Examples:" in text and "zemupgrade --device 10.1.0.123" in text, "examples")
    long_lines = [line for line in text.split("\n") if len(line) > 80]
    check(not long_lines, "no line wider than 80 columns (%s)" % long_lines)
    check("2.0.0-sample" in text, "the image's version")
    check("64" in text and "Exit status" in text, "the exit statuses")


def version_text(build, name):
    tool = run(build, ["--version"])
    check(tool.returncode == 0 and tool.stderr == "", "status 0, nothing on standard error")
    image = open(os.path.join(build, "firmware", "sample.bin"), "rb").read()
    cmake = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")).read()
    version = re.search(r"project\(zemupgrade VERSION ([0-9.]+)", cmake).group(1)
    expected = ("zemupgrade %s\nfirmware image: model zem4200 (ZEM-4100/4200), version 2.0.0-sample, %d bytes\n"
                "sha256: %s\n" % (version, len(image), hashlib.sha256(image).hexdigest()))
    check(tool.stdout == expected, "version text %r" % tool.stdout)


def wizard_log(build, name):
    # The wizard with --log and no operator: the end of the input cancels the
    # notice (status 2); the trace points of start-up are in the log.
    log = os.path.join(tempfile.mkdtemp(prefix="zem-cli-"), "trace.log")
    tool = run(build, ["--log", log], stdin=subprocess.DEVNULL)
    check(tool.returncode == 2, "status 2 (cancelled at the notice): %d" % tool.returncode)
    check("WARNING: Forcing a firmware upgrade" in tool.stdout, "the wizard showed the notice")
    entries = open(log).read().split("\n")
    check(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \+\d+\.\d{3} Client IP = a4d0001$", entries[0]),
          "a trace point with its time stamps: %r" % entries[0])


CASES = {name: usage_error for name in USAGE_ERRORS}
CASES.update(help=help_text, version=version_text, wizard_log=wizard_log)


if __name__ == "__main__":
    sys.exit(case_table.main(CASES, lambda build, name: CASES[name](build, name)))
