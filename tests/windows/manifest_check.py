#!/usr/bin/env python3
"""manifest_check.py EXE ARCH

Reads the application manifest out of EXE's resources (type 24, id 1, with
wrestool) and checks each element Windows reads from it. ARCH is the
processor the build is for, as manifests name it: x86 or amd64. Prints one
line per check, "ok" or "FAIL"; exits 1 when any fails."""
import subprocess
import sys
import xml.etree.ElementTree as ET

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

# The systems the program declares it was made for, by the identifiers Windows knows them by.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

failures = 0


def check(what, passed):
    global failures
    print(("ok   " if passed else "FAIL ") + what)
    if not passed:
        failures += 1


def resources(exe):
    listing = subprocess.run(["wrestool", "-l", exe], check=True, capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if line.startswith("--type=24 ")]


def tag(namespace, name):
    return "{%s}%s" % (namespace, name)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("x86", "amd64"):
        sys.exit("usage: manifest_check.py EXE x86|amd64")
    exe, arch = sys.argv[1], sys.argv[2]

    entries = resources(exe)
    check("one manifest resource, id 1 (%s)" % "; ".join(entries) if entries else "one manifest resource, id 1 (none)",
          len(entries) == 1 and " --name=1 " in entries[0])
    if not entries:
        return
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=24", "--name=1", exe],
                         check=True, capture_output=True).stdout
    check("UTF-8 XML with its declaration", raw.startswith(b'<?xml version="1.0" encoding="UTF-8"'))
    try:
        root = ET.fromstring(raw)
    except ET.ParseError as error:
        check("well-formed XML (%s)" % error, False)
        return
    check("root <assembly> of asm.v1, manifestVersion 1.0",
          root.tag == tag(ASM_V1, "assembly") and root.get("manifestVersion") == "1.0")

    identity = root.find(tag(ASM_V1, "assemblyIdentity"))
    check("own identity: win32, processorArchitecture %s" % arch,
          identity is not None and identity.get("type") == "win32"
          and identity.get("processorArchitecture") == arch)

    levels = root.findall("./" + "/".join(tag(ASM_V3, name) for name in
                                          ("trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel")))
    check("requestedExecutionLevel asInvoker, uiAccess false (%s)" % [l.attrib for l in levels],
          len(levels) == 1 and levels[0].get("level") == "asInvoker" and levels[0].get("uiAccess") == "false")

    ids = [os.get("Id", "").lower() for os in
           root.findall("./%s/%s/%s" % (tag(COMPAT, "compatibility"), tag(COMPAT, "application"),
                                        tag(COMPAT, "supportedOS")))]
    for guid, name in SUPPORTED_OS.items():
        check("supportedOS %s %s" % (name, guid), ids.count(guid) == 1)
    check("no other supportedOS", sorted(ids) == sorted(SUPPORTED_OS))

    settings = "./%s/%s/" % (tag(ASM_V3, "application"), tag(ASM_V3, "windowsSettings"))
    aware = root.findall(settings + tag(SETTINGS_2005, "dpiAware"))
    check("dpiAware true (%s)" % [a.text for a in aware],
          len(aware) == 1 and (aware[0].text or "").strip().lower() == "true")
    awareness = root.findall(settings + tag(SETTINGS_2016, "dpiAwareness"))
    values = [v.strip().lower() for v in (awareness[0].text or "").split(",")] if len(awareness) == 1 else []
    check("dpiAwareness PerMonitorV2, then System (%s)" % [a.text for a in awareness],
          values == ["permonitorv2", "system"])

    controls = [a for a in root.findall("./%s/%s/%s" % (tag(ASM_V1, "dependency"), tag(ASM_V1, "dependentAssembly"),
                                                          tag(ASM_V1, "assemblyIdentity")))
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    check("one dependency on Microsoft.Windows.Common-Controls", len(controls) == 1)
    if len(controls) == 1:
        found = controls[0].attrib
        expected = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                    "processorArchitecture": arch, "publicKeyToken": "6595b64144ccf1df", "language": "*"}
        for key, value in expected.items():
            check("common controls %s %s (%s)" % (key, value, found.get(key)), found.get(key) == value)


main()
sys.exit(1 if failures else 0)
