#!/usr/bin/env python3
"""Reads the version resource and the manifest back from Windows programs.

Every program must carry the build's version in both (the version resource's
numbers and strings, the manifest's assembly version), the product's name and
the licence's copyright line. A console program's manifest declares the
systems it was tested on (Windows 7 to 11) and long paths; a GUI program's
depends on Common Controls 6, which the pages need.

Usage: check-resources.py --version 1.5.0 --product NAME --copyright LINE EXE...
"""
import argparse
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24
SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


class BadFile(Exception):
    pass


def read_pe(data):
    """The subsystem and the resources as {type: {name: bytes}} of a PE32 file."""
    if data[:2] != b"MZ":
        raise BadFile("no MZ header")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise BadFile("no PE header")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != 0x10B:
        raise BadFile("not a 32-bit program (optional header 0x%X)" % magic)
    subsystem, = struct.unpack_from("<H", data, optional + 68)
    resource_rva, resource_size = struct.unpack_from("<II", data, optional + 96 + 2 * 8)
    table = optional + optional_size
    spans = []
    for index in range(sections):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", data, table + 40 * index + 8)
        spans.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for address, size, raw_offset in spans:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise BadFile("address 0x%X is in no section" % rva)

    resources = {}
    if resource_size == 0:
        return subsystem, resources
    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for index in range(named + numbered):
            key, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * index)
            yield key, target

    for type_id, type_target in entries(0):
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            for _, leaf in entries(name_target & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset(rva)
                resources.setdefault(type_id, {})[name_id] = data[start:start + size]
    return subsystem, resources


def read_version_node(data, start):
    """One node of VS_VERSIONINFO: (key, value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, start)
    end = start + length
    at = start + 6
    key_end = at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    if value_type == 1:
        value = data[at:at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        at += 2 * value_length
    else:
        value = data[at:at + value_length]
        at += value_length
    children = []
    at = (at + 3) & ~3
    while at < end:
        child = read_version_node(data, at)
        children.append(child)
        at = (child[3] + 3) & ~3
    return key, value, children, end


def read_version(data):
    """The fixed numbers (file, product) and the strings of a version resource."""
    key, fixed, children, _ = read_version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise BadFile("the version resource's key is %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise BadFile("the version resource has no fixed part")

    def numbers(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, values, _ in tables:
                for name, value, _, _ in values:
                    strings[name] = value
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def check(path, version, product, copyright_line):
    """The problems of one program, and what it carries."""
    problems = []
    quad = ".".join((version.split(".") + ["0"] * 4)[:4])
    with open(path, "rb") as file:
        subsystem, resources = read_pe(file.read())
    name = os.path.basename(path)
    found = []

    versions = resources.get(RT_VERSION, {})
    if 1 not in versions:
        problems.append("no version resource")
    else:
        file_version, product_version, strings = read_version(versions[1])
        found.append("version %s" % file_version)
        for what, have in (("file version", file_version), ("product version", product_version)):
            if have != quad:
                problems.append("the %s is %s, not %s" % (what, have, quad))
        wanted = {
            "FileVersion": version,
            "ProductVersion": version,
            "ProductName": product,
            "LegalCopyright": copyright_line,
            "OriginalFilename": name,
        }
        for key, value in wanted.items():
            if strings.get(key) != value:
                problems.append("%s is %r, not %r" % (key, strings.get(key), value))
        if not strings.get("FileDescription"):
            problems.append("no FileDescription")
        else:
            found.append('"%s"' % strings["FileDescription"])

    manifests = resources.get(RT_MANIFEST, {})
    if 1 not in manifests:
        problems.append("no manifest")
        return problems, found
    manifest = ElementTree.fromstring(manifests[1])
    identity = manifest.find(ASM_V1 + "assemblyIdentity")
    manifest_version = None if identity is None else identity.get("version")
    found.append("manifest %s" % manifest_version)
    if manifest_version != quad:
        problems.append("the manifest's version is %s, not %s" % (manifest_version, quad))
    if subsystem == SUBSYSTEM_CONSOLE:
        declared = {
            element.get("Id", "").lower()
            for element in manifest.iter(COMPATIBILITY + "supportedOS")
        }
        for guid, system in SUPPORTED_OS.items():
            if guid not in declared:
                problems.append("the manifest does not declare %s" % system)
        long_paths = [e.text for e in manifest.iter(SETTINGS_2016 + "longPathAware")]
        if long_paths != ["true"]:
            problems.append("the manifest's longPathAware is %s" % long_paths)
        found.append("Windows 7 to 11, long paths")
    elif subsystem == SUBSYSTEM_GUI:
        controls = [
            e for e in manifest.iter(ASM_V1 + "assemblyIdentity")
            if e.get("name") == "Microsoft.Windows.Common-Controls"
        ]
        if not controls or controls[0].get("version") != "6.0.0.0":
            problems.append("the manifest does not ask for Common Controls 6.0.0.0")
        found.append("Common Controls 6")
    else:
        problems.append("subsystem %d is neither GUI nor console" % subsystem)
    # Whatever the manifest declares, the program still runs as the user.
    levels = [e.get("level") for e in manifest.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append("the requested execution level is %s" % levels)
    return problems, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--copyright", required=True)
    parser.add_argument("programs", nargs="+")
    arguments = parser.parse_args()
    failed = False
    for path in arguments.programs:
        name = os.path.basename(path)
        try:
            problems, found = check(path, arguments.version, arguments.product,
                                    arguments.copyright)
        except (BadFile, struct.error, ElementTree.ParseError, UnicodeDecodeError) as error:
            problems, found = ["cannot be read: %s" % error], []
        print("%s: %s" % (name, ", ".join(found)))
        for problem in problems:
            print("FAIL: %s: %s" % (name, problem))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
