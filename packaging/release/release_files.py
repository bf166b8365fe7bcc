#!/usr/bin/python3
"""Writes SHA256SUMS and a bill of materials beside the packages of one version.

    release_files.py DIR VERSION EPOCH COMPONENTS_TSV ALLOWED_SHA256 ALLOWED_SIZE [PACKAGE...]

Every package of this version in DIR (orvane-helper-service*VERSION*.deb, .zip, .msi), and each
PACKAGE given (on its way to DIR: cpack copies its packages there after its scripts), is listed
in DIR/SHA256SUMS (sha256sum's format: `sha256sum -c SHA256SUMS` checks them) and described in
DIR/orvane-helper-service-VERSION.spdx.json.

The bill is SPDX 2.3 in JSON: its relationship types say directly what operators ask of it,
STATIC_LINK for what is compiled into the executable (which leaves no trace a scanner of the
package could find) and DEPENDS_ON for what the .deb needs installed; each package is named by
its file name and SHA-256, so the bill and SHA256SUMS tell the same story; and Debian's own
tools and the usual scanners read it. Its time is EPOCH and its namespace is derived from the
packages' digests, so that the same packages give the same bill.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def purl(package, version):
    arch = ""
    if ":" in package:
        package, arch = package.split(":", 1)
    query = f"?arch={arch}" if arch else ""
    return f"pkg:deb/debian/{package}@{version}{query}"


def component_entry(spdx_id, name, version, package, package_version, source, source_version, comment):
    entry = {"SPDXID": spdx_id, "name": name, "versionInfo": version or "NOASSERTION",
             "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "supplier": "Organization: Debian"}
    refs = []
    if package:
        refs.append({"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                     "referenceLocator": purl(package, package_version)})
    if source:
        entry["sourceInfo"] = f"Debian source package {source} {source_version}"
    if refs:
        entry["externalRefs"] = refs
    if comment:
        entry["comment"] = comment
    return entry


def deb_dependencies(deb):
    """(name, constraint, version installed here) for each package the .deb depends on."""
    depends = subprocess.run(["dpkg-deb", "--field", deb, "Depends"], check=True,
                             capture_output=True, text=True).stdout.strip()
    result = []
    for item in filter(None, (part.strip() for part in depends.split(","))):
        first = item.split("|")[0].strip()
        name = re.match(r"[^ (]+", first).group(0)
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                                   capture_output=True, text=True).stdout.strip()
        result.append((name, item, installed))
    return result


def main():
    folder, version, epoch, components_tsv, allowed_sha256, allowed_size = sys.argv[1:7]
    pattern = re.compile(r"^orvane-helper-service[-_]" + re.escape(version) + r"[-_].*\.(deb|zip|msi)$")
    paths = {name: os.path.join(folder, name) for name in os.listdir(folder) if pattern.match(name)}
    paths.update((os.path.basename(path), path) for path in sys.argv[7:])
    packages = sorted(paths)
    digests = {name: sha256(paths[name]) for name in packages}
    sums = "".join(f"{digests[name]}  {name}\n" for name in packages)
    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
        f.write(sums)

    with open(components_tsv) as f:
        components = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    allows = f"allows only the program with SHA-256 {allowed_sha256} and size {allowed_size} bytes"
    spdx = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"orvane-helper-service-{version}",
        "documentNamespace": "https://orvane-helper.example.org/spdx/orvane-helper-service-"
                             f"{version}-{hashlib.sha256(sums.encode()).hexdigest()}",
        "creationInfo": {"created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
                         "creators": ["Organization: OrvaneHelperService developers"]},
        "packages": [], "relationships": [],
    }
    add = spdx["packages"].append
    relate = lambda a, kind, b: spdx["relationships"].append(
        {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b})
    add({"SPDXID": "SPDXRef-Service", "name": "orvane-helper-service", "versionInfo": version,
         "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "primaryPackagePurpose": "APPLICATION",
         "supplier": "Organization: OrvaneHelperService developers", "comment": f"The service executable; it {allows}."})
    for i, fields in enumerate(components):
        spdx_id = f"SPDXRef-Component-{i + 1}"
        add(component_entry(spdx_id, *(fields + [""] * 7)[:7]))
        relate(spdx_id, "STATIC_LINK", "SPDXRef-Service")
    for i, name in enumerate(packages):
        spdx_id = f"SPDXRef-Package-{i + 1}"
        add({"SPDXID": spdx_id, "name": name, "packageFileName": name, "versionInfo": version,
             "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
             "primaryPackagePurpose": "INSTALL" if not name.endswith(".zip") else "ARCHIVE",
             "supplier": "Organization: OrvaneHelperService developers",
             "checksums": [{"algorithm": "SHA256", "checksumValue": digests[name]}],
             "comment": f"Holds the service executable, which {allows}."})
        relate("SPDXRef-DOCUMENT", "DESCRIBES", spdx_id)
        relate(spdx_id, "CONTAINS", "SPDXRef-Service")
        if name.endswith(".deb"):
            for j, (dep, constraint, installed) in enumerate(deb_dependencies(paths[name])):
                dep_id = f"{spdx_id}-Depends-{j + 1}"
                add({"SPDXID": dep_id, "name": dep, "versionInfo": installed or "NOASSERTION",
                     "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "supplier": "Organization: Debian",
                     "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                       "referenceLocator": purl(dep, installed)}] if installed else [],
                     "comment": f"Depends: {constraint}; the version named is the one the package was built against."})
                relate(spdx_id, "DEPENDS_ON", dep_id)
    with open(os.path.join(folder, f"orvane-helper-service-{version}.spdx.json"), "w") as f:
        json.dump(spdx, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
