"""Writes the RECORD of an installed dist-info: every file of the package and of the
dist-info, with its sha256 and size, as installers and `pip show -f` read it.

    python3 write_record.py SITE_DIR PACKAGE DIST_INFO
"""

import base64
import hashlib
import os
import sys


def entry(site, rel):
    with open(os.path.join(site, rel), "rb") as f:
        data = f.read()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{rel},sha256={digest},{len(data)}"


def main():
    site, package, dist_info = sys.argv[1:4]
    record = f"{dist_info}/RECORD"
    files = []
    for top in (package, dist_info):
        for folder, dirs, names in os.walk(os.path.join(site, top)):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(names):
                rel = os.path.relpath(os.path.join(folder, name), site).replace(os.sep, "/")
                if rel != record and not name.endswith(".pyc"):
                    files.append(rel)
    lines = [entry(site, rel) for rel in files] + [f"{record},,"]
    with open(os.path.join(site, record), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
