#!/usr/bin/env python3
"""Checks the export surface of the two shared libraries and the layering of the static archives.

- libtessarin-platform.so exports no C++ (_Z) symbol and nothing its version script does not name, every name the
  script lists, and every function that a public header of platform/include declares with WINPLATFORMAPI.
- libtessarin-xades.so exports exactly the C names of its version script, and C++ symbols only where one of its
  extern "C++" entries names them (the CAdES types and the value classes they are made of).
- Layering at the level of calls: every symbol that a layer's archive leaves undefined and another layer's archive
  defines belongs to a layer below it (the order of DESIGN.md section 3); what a layer above the platform calls of
  the platform is exported by libtessarin-platform.so; and the layers above include nothing from platform/ but the
  internal bridge, the core archive's headers and the class library.
- No program holds two copies of the platform: none links platform objects statically and also needs one of the
  shared libraries.

Usage: check_exports.py --platform LIB MAP HEADER_DIR --xades LIB MAP --sources SOURCE_DIR
                        --layer platform=ARCHIVE [--layer NAME=ARCHIVE ...] [--program EXECUTABLE ...]
Prints every finding and exits 1 when there is one.
"""
import argparse
import fnmatch
import pathlib
import re
import subprocess
import sys

# Each layer with the layers it may call: itself and what lies below it.
LOWER = {
    "core": [],
    "platform": ["core"],
    "atl": ["platform", "core"],
    "base": ["platform", "core"],
    "asn1": ["base", "platform", "core"],
    "pki": ["asn1", "base", "platform", "core"],
    "http": ["pki", "asn1", "base", "platform", "core"],
    "ocsp": ["http", "pki", "asn1", "base", "platform", "core"],
    "tsp": ["http", "pki", "asn1", "base", "platform", "core"],
    "support": ["atl", "ocsp", "tsp", "http", "pki", "asn1", "base", "platform", "core"],
    "mscrypto": ["platform", "core"],
    "cades": ["mscrypto", "support", "atl", "ocsp", "tsp", "http", "pki", "asn1", "base", "platform", "core"],
}
LOWER["ades-core"] = ["cades"] + LOWER["cades"]
LOWER["xades"] = ["ades-core"] + LOWER["ades-core"]

# nm's letters for definitions that belong to one object (weak and unique definitions are copies any user makes).
STRONG = set("TDBRGS")


def nm(*args):
    return subprocess.run(["nm", *args], check=True, capture_output=True, text=True).stdout


def exported(library):
    """The names of the dynamic symbols a shared library defines."""
    return {line.split()[2] for line in nm("-D", "--defined-only", library).splitlines() if len(line.split()) == 3}


def map_sections(version_script):
    """The C names and the C++ entries (patterns, or exact names in quotes) of a version script's global section,
    comments left out."""
    text = re.sub(r"/\*.*?\*/", "", pathlib.Path(version_script).read_text(), flags=re.S)
    section = re.search(r"global:(.*?)local:", text, re.S).group(1)
    cpp = set()
    for block in re.findall(r'extern\s+"C\+\+"\s*\{(.*?)\}\s*;', section, re.S):
        cpp.update(entry.strip() for entry in block.split(";") if entry.strip())
    c_part = re.sub(r'extern\s+"C\+\+"\s*\{.*?\}\s*;', "", section, flags=re.S)
    return {name.strip() for name in c_part.split(";") if name.strip()}, cpp


def map_names(version_script):
    """The C names and patterns of a version script's global section."""
    return map_sections(version_script)[0]


def matches_cpp(demangled, entries):
    """Whether a demangled name is one a version script's C++ entries export."""
    for entry in entries:
        if entry.startswith('"'):
            if demangled == entry.strip('"'):
                return True
        elif fnmatch.fnmatchcase(demangled, entry):
            return True
    return False


def declared(header_dir):
    """The functions the public headers declare with WINPLATFORMAPI."""
    names = set()
    for header in pathlib.Path(header_dir).glob("*.h"):
        text = header.read_text()
        names.update(re.findall(r"WINPLATFORMAPI\s[^;{(]*?\b(\w+)\s*\(", text))
    return names - {"__attribute__"}


def check_platform(library, version_script, header_dir):
    findings = []
    names = exported(library)
    listed = map_names(version_script)
    patterns = {n for n in listed if any(c in n for c in "*?[")}
    exact = listed - patterns
    for name in sorted(names):
        if name.startswith("_Z"):
            findings.append(f"libtessarin-platform.so exports the C++ symbol {name}")
        elif name not in exact and not any(fnmatch.fnmatchcase(name, p) for p in patterns):
            findings.append(f"libtessarin-platform.so exports {name}, which its version script does not name")
    for name in sorted(exact - names):
        findings.append(f"the platform's version script names {name}, which libtessarin-platform.so does not export")
    for name in sorted(declared(header_dir) - names):
        findings.append(f"platform/include declares {name}, which libtessarin-platform.so does not export")
    return findings


def check_xades(library, version_script):
    """Exactly the C names of the version script, and C++ symbols only of its C++ entries (every entry used)."""
    names = exported(library)
    listed, cpp = map_sections(version_script)
    c_names = {n for n in names if not n.startswith("_Z")}
    demangled = {line.split(" ", 2)[2] for line in nm("-D", "--defined-only", "-C", library).splitlines()
                 if len(line.split(" ", 2)) == 3} - c_names
    findings = [f"libtessarin-xades.so exports {n}, which its version script does not name"
                for n in sorted(c_names - listed)]
    findings += [f"libtessarin-xades.so does not export {n} of its version script" for n in sorted(listed - c_names)]
    findings += [f"libtessarin-xades.so exports the C++ symbol {n}, which no C++ entry of its version script names"
                 for n in sorted(demangled) if not matches_cpp(n, cpp)]
    findings += [f"no C++ symbol of libtessarin-xades.so matches the version script's entry {e}"
                 for e in sorted(cpp) if not any(matches_cpp(n, {e}) for n in demangled)]
    return findings


def archive_symbols(archive):
    """(strongly defined, every defined, undefined) global symbols of an archive or program."""
    strong, defined, undefined = set(), set(), set()
    for line in nm("-g", "-P", archive).splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].endswith(":"):
            continue  # a member's header line
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        else:
            defined.add(name)
            if kind in STRONG:
                strong.add(name)
    return strong, defined, undefined - defined


def check_layers(layers, platform_exports):
    findings = []
    symbols = {name: archive_symbols(path) for name, path in layers.items()}
    owner = {}
    for name, (strong, _, _) in symbols.items():
        for symbol in strong:
            owner.setdefault(symbol, set()).add(name)
    calls = 0
    for name, (_, _, undefined) in symbols.items():
        allowed = {name, *LOWER[name]}
        for symbol in sorted(undefined):
            owners = owner.get(symbol, set()) - {name}
            calls += bool(owners)
            if owners and not owners & allowed:
                callee = ", ".join(sorted(owners))
                findings.append(f"layer {name} calls {demangle(symbol)} of layer {callee}, which is not below it")
            elif name != "platform" and "platform" in owners and symbol not in platform_exports:
                findings.append(f"layer {name} calls the platform's internal {demangle(symbol)}, which "
                                "libtessarin-platform.so does not export: add a function to the internal bridge")
    if len(layers) > 1 and not calls:
        findings.append("no call from one layer to another was found: nm's output was not read as expected")
    return findings


# What the layers above the platform may include from platform/ besides the public headers: the internal bridge,
# the core archive's headers (not core/runtime, which is inside the shared library) and the class library.
UPPER_LAYER_DIRS = ["tessarin", "support", "mscrypto", "cades", "ades-core", "xades", "tools", "examples"]
ALLOWED_INCLUDE = re.compile(r'platform/(bridge/internal_bridge\.h|core/[^/]+\.h|atl/[^/]+\.h)"')


def check_includes(source_root):
    findings = []
    for folder in UPPER_LAYER_DIRS:
        for path in sorted((pathlib.Path(source_root) / folder).rglob("*")):
            if path.suffix not in (".h", ".hpp", ".c", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = re.match(r'\s*#\s*include\s+"(platform/[^"]*")', line)
                if match and not ALLOWED_INCLUDE.fullmatch(match.group(1)):
                    where = path.relative_to(source_root)
                    findings.append(f"{where}:{number} includes the platform's internal {match.group(1)[:-1]}: "
                                    "use the internal bridge")
    return findings


def check_programs(programs, platform_archive):
    platform_symbols = archive_symbols(platform_archive)[0]
    findings = []
    for program in programs:
        needed = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
        shared = re.findall(r"\[(libtessarin-(?:platform|xades)\.so[^\]]*)\]", needed)
        static = platform_symbols & archive_symbols(program)[0]
        if shared and static:
            findings.append(f"{program} links the platform's objects ({demangle(min(static))}, ...) and also needs "
                            f"{', '.join(shared)}: two copies of the platform's state")
    return findings


def demangle(symbol):
    return subprocess.run(["c++filt", symbol], check=True, capture_output=True, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", nargs=3, required=True, metavar=("LIB", "MAP", "HEADER_DIR"))
    parser.add_argument("--xades", nargs=2, required=True, metavar=("LIB", "MAP"))
    parser.add_argument("--sources", required=True, metavar="SOURCE_DIR")
    parser.add_argument("--layer", action="append", default=[], metavar="NAME=ARCHIVE")
    parser.add_argument("--program", action="append", default=[])
    args = parser.parse_args()
    layers = dict(item.split("=", 1) for item in args.layer)
    unknown = set(layers) - set(LOWER)
    if unknown or "platform" not in layers:
        sys.exit(f"unknown layers: {', '.join(sorted(unknown))}" if unknown else "the platform layer is missing")

    findings = (check_platform(*args.platform) + check_xades(*args.xades) +
                check_layers(layers, exported(args.platform[0])) + check_includes(args.sources) +
                check_programs(args.program, layers["platform"]))
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
