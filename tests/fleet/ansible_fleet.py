"""docs/ansible/fleet.yml, unchanged, run by Debian's ansible-playbook over a
local connection: two sites, each a fleet against zem-sims in this network
namespace (tests/netns-run; ZEM_NETNS_ADDRS: the PC, then four adapters).
Site north upgrades both its adapters; at site south one adapter reports the
wrong product, so that site fails in the recap after its fleet.json came back.

    ansible_fleet.py BUILD_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flow"))
from sims import PASSWORD, Sims, adapter_addresses  # noqa: E402
from case_table import Failure, check  # noqa: E402

PLAYBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "ansible", "fleet.yml")


def main(build):
    work = tempfile.mkdtemp(prefix="zem-ansible-")
    addresses = adapter_addresses(4)
    north, south = addresses[:2], addresses[2:]
    sims = Sims(build, work, addresses, extra={south[1]: ["--product-name", "ZEM-9999"]})
    try:
        inventory = os.path.join(work, "inventory.ini")
        with open(inventory, "w") as f:
            f.write("[zem_sites]\n")
            for site, members in (("north", north), ("south", south)):
                fleet_file = os.path.join(work, site + ".list")
                with open(fleet_file, "w") as g:
                    g.write("# site %s\n%s\n" % (site, "\n".join(members)))
                f.write("%s ansible_connection=local ansible_python_interpreter=/usr/bin/python3 fleet_file=%s "
                        "zem_work=%s\n" % (site, fleet_file, os.path.join(work, "pc-" + site)))
        env = dict(os.environ, LC_ALL="C.UTF-8", HOME=work, ANSIBLE_ASYNC_DIR=os.path.join(work, "async"),
                   ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(work, "tmp"), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_RETRY_FILES_ENABLED="False")
        cmd = ["ansible-playbook", "-i", inventory, PLAYBOOK,
               "-e", "zemupgrade=%s" % os.path.join(build, "zemupgrade"),
               "-e", "zem_collect=%s" % os.path.join(work, "reports"),
               "-e", "zem_timeout=20", "-e", "zem_wait=600",
               "-e", json.dumps({"zem_password": PASSWORD})]
        print("run  " + " ".join(cmd))
        play = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=400)
    finally:
        sims.stop()
    try:
        check(play.returncode == 2, "ansible-playbook status 2: a site failed (got %d)" % play.returncode)
        recap = play.stdout[play.stdout.rfind("PLAY RECAP"):]
        check("north" in recap and "failed=0" in recap.split("north")[1].splitlines()[0], "north: no failed task")
        check("failed=1" in recap.split("south")[1].splitlines()[0], "south: one failed task")
        check("%s not upgraded" % south[1] in play.stdout, "south's failure names the adapter")
        check(PASSWORD not in play.stdout, "the password is not in the play's output")
        for site, members, outcomes in (("north", north, ["upgraded", "upgraded"]),
                                        ("south", south, ["upgraded", "failed"])):
            path = os.path.join(work, "reports", site, "fleet.json")
            check(os.path.exists(path), "%s: fleet.json collected" % site)
            fleet = json.load(open(path))
            check([r["device"] for r in fleet["adapters"]] == members, "%s: its adapters" % site)
            check([r["outcome"] for r in fleet["adapters"]] == outcomes,
                  "%s: outcomes %s" % (site, [r["outcome"] for r in fleet["adapters"]]))
    except Failure as failure:
        print("FAIL " + str(failure))
        print("---- ansible-playbook stdout\n" + play.stdout[-8000:] + "\n---- stderr\n" + play.stderr[-3000:])
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS ansible_example")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
