"""Many zem-sims in the current network namespace, one per address, for the
fleet's tests, its Ansible example and bench/fleet.

The namespace comes from tests/netns-run; ZEM_NETNS_ADDRS must hold the PC's
addresses first (the first is the one the tool preselects) and then every adapter's.
"""
import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flow"))
from flow import wait_for_port  # noqa: E402

PC = "10.77.0.1"    # the address the tool preselects
PC2 = "10.77.0.3"   # a second address of the PC, for local=
PRODUCT = "ZEM-4200"
USER, PASSWORD = "admin", "fleet-secret"
VERSION_BEFORE = "1.4.2"


def adapter_addresses(count, third=1):
    """10.77.1.1, 10.77.1.2, ... (a /24 holds 254)."""
    return ["10.77.%d.%d" % (third + i // 250, 1 + i % 250) for i in range(count)]


def netns_addrs(count):
    """The value of ZEM_NETNS_ADDRS for the PC's two addresses and count adapters."""
    return " ".join([PC, PC2] + adapter_addresses(count))


class Sims:
    """zem-sims started at once; stop() ends them and reads their reports."""

    def __init__(self, build, work, addresses, restart=30, extra=None, max_seconds=300):
        self.build, self.work, self.addresses = build, work, addresses
        self.procs, self.reports = {}, {}
        image = os.path.join(build, "firmware", "sample.bin")
        extra = extra or {}
        for address in addresses:
            cmd = [os.path.join(build, "zem-sim"), "--address", address, "--expect-image", image,
                   "--report", self.report_path(address), "--restart-seconds", str(restart),
                   "--version-before", VERSION_BEFORE, "--product-name", PRODUCT,
                   "--user", USER, "--password", PASSWORD, "--qop", "auth",
                   "--max-seconds", str(max_seconds)] + extra.get(address, [])
            log = open(os.path.join(work, "sim-%s.log" % address), "w")
            self.procs[address] = subprocess.Popen(cmd, stdout=log, stderr=log)
            log.close()
        for address in addresses:
            if not wait_for_port(address, 80, 20):
                self.stop()
                raise AssertionError("zem-sim does not listen on %s:80" % address)

    def report_path(self, address):
        return os.path.join(self.work, "sim-%s.json" % address)

    def stop(self):
        """Ends every simulator still running; returns {address: (exit status, report)}."""
        for proc in self.procs.values():
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        results = {}
        for address, proc in self.procs.items():
            try:
                status = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                status = proc.wait()
            path = self.report_path(address)
            report = json.load(open(path)) if os.path.exists(path) else None
            results[address] = (status, report)
        return results
