#!/usr/bin/python3
"""copyright_check.py COPYRIGHT LICENSE

Reads the .deb's copyright file with Debian's own reader of the machine-readable
format (python3-debian, strict) and checks that it states what LICENSE states:
the same copyright line and the MIT (Expat) licence for every file of the
package, with the same words, and the note that an image embedded with
ZEM_FIRMWARE_IMAGE remains its vendor's. Prints each fault; status 1 if any.
"""
import re
import sys

from debian.copyright import Copyright, Error


def words(text):
    """The text's words, with the lines and the " ." of empty lines gone."""
    return " ".join(word for word in text.split() if word != ".")


def main(copyright_path, licence_path):
    faults = []
    licence = open(licence_path, encoding="utf-8").read()
    found = re.search(r"^Copyright \(c\) (.+)$\n\n(Permission .*?SOFTWARE\.)\n\nFirmware images\n\n(.*)",
                      licence, re.M | re.S)
    if not found:
        return ["%s: no copyright line, MIT licence and firmware note" % licence_path]
    holder, terms, note = found.groups()

    try:
        with open(copyright_path, encoding="utf-8") as f:
            document = Copyright(f, strict=True)
    except Error as error:
        return ["%s: %s" % (copyright_path, error)]
    if document.header.upstream_name != "zemupgrade":
        faults.append("Upstream-Name is %r" % document.header.upstream_name)
    if words(note) not in words(document.header.comment or ""):
        faults.append("the header's Comment lacks the firmware note of LICENSE")
    for path in ("usr/bin/zemupgrade", "usr/bin/zem-sim", "usr/share/man/man1/zemupgrade.1.gz"):
        files = document.find_files_paragraph(path)
        if files is None:
            faults.append("no Files paragraph covers %s" % path)
            continue
        if files.license.synopsis != "Expat":
            faults.append("%s: License %r, not Expat" % (path, files.license.synopsis))
        if words(files.copyright) != words(holder):
            faults.append("%s: Copyright %r, LICENSE says %r" % (path, files.copyright, holder))
    texts = [p.license.text for p in document.all_license_paragraphs() if p.license.synopsis == "Expat"]
    if len(texts) != 1:
        faults.append("%d stand-alone Expat licence paragraphs, not one" % len(texts))
    elif words(texts[0]) != words(terms):
        faults.append("the Expat licence text is not the one of LICENSE")
    return faults


if __name__ == "__main__":
    faults = main(sys.argv[1], sys.argv[2])
    for fault in faults:
        print("copyright: " + fault)
    sys.exit(1 if faults else 0)
