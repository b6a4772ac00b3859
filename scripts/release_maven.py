#!/usr/bin/env python3
"""Lays one artifact out in a Maven repository folder, as build tools fetch it: under
GROUP/ARTIFACT/VERSION/ the main file, its -sources.jar and -javadoc.jar, the POM and the Gradle
module metadata (.module), and beside the version folder maven-metadata.xml; every one of these
files gets .md5, .sha1, .sha256 and .sha512 files holding its digest in hexadecimal. The bytes
depend only on the inputs and SOURCE_DATE_EPOCH (the metadata's lastUpdated stamp).

Usage: release_maven.py REPO --group G --artifact A --version V --packaging aar|jar
         --main FILE --sources FILE --javadoc FILE --description TEXT [--android]

--android describes the main file as an Android library (the variants an Android build asks
for); without it, as a Java 8 library jar.
"""

import argparse
import hashlib
import json
import os
import shutil
import sys
import time
from xml.sax.saxutils import escape

DIGESTS = ("md5", "sha1", "sha256", "sha512")
ZIP_EPOCH = 315532800  # 1980-01-01T00:00:00Z, as release_zip.py


def digests(path):
    """digests gives the hexadecimal digests of a file, by algorithm name."""
    with open(path, "rb") as f:
        data = f.read()
    return {name: hashlib.new(name, data).hexdigest() for name in DIGESTS}


def write_with_sums(path, data):
    """write_with_sums writes data (or leaves an existing file) and the four digest files beside it."""
    if data is not None:
        with open(path, "wb") as f:
            f.write(data)
    for name, hexdigest in digests(path).items():
        with open("%s.%s" % (path, name), "w") as f:
            f.write(hexdigest)


def pom(a, description):
    """pom gives the POM of the artifact: coordinates, packaging, licence, no dependencies.

    The marker comment tells Gradle 6 and later to read the .module file beside it instead."""
    return """<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <!-- Gradle metadata (the .module file) describes the same artifact with its variants. -->
  <!-- do_not_remove: published-with-gradle-metadata -->
  <modelVersion>4.0.0</modelVersion>
  <groupId>{group}</groupId>
  <artifactId>{artifact}</artifactId>
  <version>{version}</version>
  <packaging>{packaging}</packaging>
  <name>{artifact}</name>
  <description>{description}</description>
  <licenses>
    <license>
      <name>Apache License, Version 2.0</name>
      <url>https://www.apache.org/licenses/LICENSE-2.0.txt</url>
      <distribution>repo</distribution>
    </license>
  </licenses>
  <developers>
    <developer>
      <name>velmoratsdk</name>
    </developer>
  </developers>
</project>
""".format(group=a.group, artifact=a.artifact, version=a.version, packaging=a.packaging,
           description=escape(description))


def file_entry(folder, name):
    """file_entry gives the .module's record of one published file: name, size and digests."""
    path = os.path.join(folder, name)
    d = digests(path)
    return {"name": name, "url": name, "size": os.path.getsize(path),
            "sha512": d["sha512"], "sha256": d["sha256"], "sha1": d["sha1"], "md5": d["md5"]}


def module(a, folder, main, sources, javadoc):
    """module gives the Gradle module metadata: a compile and a runtime variant of the main file,
    and the sources and javadoc jars as documentation variants."""
    if a.android:
        # What an Android build's dependency resolution matches an Android library on.
        library = {"org.gradle.category": "library", "org.gradle.jvm.environment": "android"}
        names = ("releaseApiElements", "releaseRuntimeElements")
    else:
        library = {"org.gradle.category": "library", "org.gradle.dependency.bundling": "external",
                   "org.gradle.jvm.version": 8, "org.gradle.libraryelements": "jar"}
        names = ("apiElements", "runtimeElements")
    variants = []
    for name, usage in zip(names, ("java-api", "java-runtime")):
        attributes = dict(library, **{"org.gradle.usage": usage})
        variants.append({"name": name, "attributes": dict(sorted(attributes.items())),
                         "files": [file_entry(folder, main)]})
    for docs, path in (("sources", sources), ("javadoc", javadoc)):
        attributes = {"org.gradle.category": "documentation", "org.gradle.dependency.bundling": "external",
                      "org.gradle.docstype": docs, "org.gradle.usage": "java-runtime"}
        variants.append({"name": docs + "Elements", "attributes": attributes,
                         "files": [file_entry(folder, path)]})
    doc = {"formatVersion": "1.1",
           "component": {"group": a.group, "module": a.artifact, "version": a.version,
                         "attributes": {"org.gradle.status": "release"}},
           "variants": variants}
    return (json.dumps(doc, indent=2) + "\n").encode()


def metadata(a, epoch):
    """metadata gives maven-metadata.xml, the artifact's list of versions."""
    stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(epoch))
    return """<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>{g}</groupId>
  <artifactId>{a}</artifactId>
  <versioning>
    <latest>{v}</latest>
    <release>{v}</release>
    <versions>
      <version>{v}</version>
    </versions>
    <lastUpdated>{stamp}</lastUpdated>
  </versioning>
</metadata>
""".format(g=a.group, a=a.artifact, v=a.version, stamp=stamp).encode()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("repo")
    for name in ("group", "artifact", "version", "main", "sources", "javadoc", "description"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--packaging", required=True, choices=("aar", "jar"))
    p.add_argument("--android", action="store_true")
    a = p.parse_args(argv)
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)

    top = os.path.join(a.repo, *a.group.split("."), a.artifact)
    folder = os.path.join(top, a.version)
    os.makedirs(folder, exist_ok=True)
    base = "%s-%s" % (a.artifact, a.version)
    main_name, sources_name, javadoc_name = base + "." + a.packaging, base + "-sources.jar", base + "-javadoc.jar"
    for src, name in ((a.main, main_name), (a.sources, sources_name), (a.javadoc, javadoc_name)):
        shutil.copyfile(src, os.path.join(folder, name))
        write_with_sums(os.path.join(folder, name), None)
    write_with_sums(os.path.join(folder, base + ".pom"), pom(a, a.description).encode())
    write_with_sums(os.path.join(folder, base + ".module"),
                    module(a, folder, main_name, sources_name, javadoc_name))
    write_with_sums(os.path.join(top, "maven-metadata.xml"), metadata(a, epoch))


if __name__ == "__main__":
    main(sys.argv[1:])
