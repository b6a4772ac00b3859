"""A build backend (the PEP 517 hook build_wheel) for the Python verifier, with the standard
library only: it packs the modules and packages beside pyproject.toml (not this file, not tests
or examples) into a pure-Python wheel whose bytes depend only on those files, the version and
SOURCE_DATE_EPOCH.

The version comes from a VERSION file beside pyproject.toml when there is one (a staged copy),
else from the project's VERSION two folders up. Building needs Python 3.11 (tomllib).
"""

import base64
import hashlib
import os
import time
import tomllib
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ZIP_EPOCH = 315532800  # 1980-01-01T00:00:00Z, the earliest date zip can hold


def _version():
    for path in (os.path.join(HERE, "VERSION"), os.path.join(HERE, "..", "..", "VERSION")):
        if os.path.exists(path):
            with open(path, encoding="ascii") as f:
                return f.readline().strip()
    raise RuntimeError("no VERSION file beside pyproject.toml or in the project root")


def _files():
    """The wheel's files, as paths relative to HERE: the top-level modules and every file of the
    packages (folders with an __init__.py) but tests/ and examples/, without byte code."""
    own = os.path.basename(__file__)
    found = []
    for f in os.listdir(HERE):
        path = os.path.join(HERE, f)
        if os.path.isfile(path) and f.endswith(".py") and f != own \
                and not f.startswith("test_") and not f.endswith("_test.py"):
            found.append(f)
        elif os.path.isfile(os.path.join(path, "__init__.py")) and f not in ("tests", "examples"):
            for folder, dirs, names in os.walk(path):
                dirs[:] = [d for d in dirs if d != "__pycache__"]
                rel = os.path.relpath(folder, HERE)
                found += [os.path.join(rel, n).replace(os.sep, "/") for n in names
                          if not n.endswith((".pyc", ".pyo"))]
    return sorted(found)


def _metadata(project, version):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + version,
             "Summary: " + project.get("description", "")]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    lines += ["Requires-Dist: " + d for d in project.get("dependencies", [])]
    if "text" in project.get("license", {}):
        lines.append("License: " + project["license"]["text"])
    return "\n".join(lines) + "\n"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """build_wheel writes the wheel into wheel_directory and returns its file name."""
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)["project"]
    version = _version()
    dist = project["name"].replace("-", "_")
    info = "%s-%s.dist-info" % (dist, version)
    entries = []
    for m in _files():
        with open(os.path.join(HERE, m), "rb") as f:
            entries.append((m, f.read()))
    entries.append((info + "/METADATA", _metadata(project, version).encode()))
    entries.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: build_backend\n"
                    b"Root-Is-Purelib: true\nTag: py3-none-any\n"))
    scripts = project.get("scripts", {})
    if scripts:
        text = "[console_scripts]\n" + "".join("%s = %s\n" % kv for kv in sorted(scripts.items()))
        entries.append((info + "/entry_points.txt", text.encode()))
    licence = os.path.join(HERE, "LICENSE")
    if os.path.exists(licence):
        with open(licence, "rb") as f:
            entries.append((info + "/LICENSE", f.read()))
    record = "".join(_record_line(n, d) for n, d in entries) + info + "/RECORD,,\n"
    entries.append((info + "/RECORD", record.encode()))

    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)
    name = "%s-%s-py3-none-any.whl" % (dist, version)
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w") as z:
        for n, data in entries:
            zi = zipfile.ZipInfo(n, time.gmtime(epoch)[:6])
            zi.external_attr = 0o100644 << 16
            zi.create_system = 3
            zi.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(zi, data, compresslevel=9)
    return name
