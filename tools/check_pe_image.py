#!/usr/bin/python3
"""Checks the resources and headers of the built tavrin.exe.

usage: check_pe_image.py path/to/tavrin.exe
Prints one line per failed check and exits 1 when any fails.
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

ICON_GROUP_ID = 32512
ICON_SIZES = [32, 16, 24, 48, 64, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
STRINGS = {
    "CompanyName": "tavrin",
    "FileDescription": "Tavrin",
    "FileVersion": "0.2.0",
    "ProductName": "Tavrin",
    "ProductVersion": "0.2.0",
}
ASM = "{urn:schemas-microsoft-com:asm.v1}"


def resources(pe, type_id):
    """{name or id: data} of one resource type, first language of each."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for named in entry.directory.entries:
            language = named.directory.entries[0]
            rva, size = language.data.struct.OffsetToData, language.data.struct.Size
            found[named.id] = pe.get_data(rva, size)
    return found


def main(path):
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    pe = pefile.PE(path)
    check(pe.OPTIONAL_HEADER.Magic == 0x20B, "not a PE32+ image")
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "not x86-64")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          "not the graphical subsystem")

    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    icons = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    check(list(groups) == [ICON_GROUP_ID], f"icon groups {list(groups)}, expected [{ICON_GROUP_ID}]")
    if ICON_GROUP_ID in groups:
        group = groups[ICON_GROUP_ID]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        check(kind == 1, "the icon group is not of icons")
        sizes = []
        for i in range(count):
            width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            size = width or 256
            sizes.append(size)
            check(width == height, f"icon {i} is not square")
            check(bits == 32, f"the {size}-pixel icon has {bits} bits per pixel")
            check(icons.get(icon_id, b"").startswith(PNG_SIGNATURE), f"the {size}-pixel icon is not PNG")
        check(sizes == ICON_SIZES, f"icon sizes {sizes}, expected {ICON_SIZES}")

    check(hasattr(pe, "VS_FIXEDFILEINFO"), "no version block")
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        fixed = pe.VS_FIXEDFILEINFO[0]
        version = (0 << 16 | 2, 0 << 16 | 0)
        check((fixed.FileVersionMS, fixed.FileVersionLS) == version, "file version is not 0.2.0.0")
        check((fixed.ProductVersionMS, fixed.ProductVersionLS) == version, "product version is not 0.2.0.0")
        check(fixed.FileType == 1, "file type is not an application")
        check(fixed.FileOS == 0x40004, "operating system is not 32-bit Windows NT")
        tables, translations = [], []
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables = info.StringTable
            if info.Key == b"VarFileInfo":
                translations = [var.entry for var in info.Var]
        check([t.LangID for t in tables] == [b"000004b0"], "the string table is not for 0000, 04b0")
        for table in tables:
            strings = {k.decode(): v.decode() for k, v in table.entries.items()}
            check(strings == STRINGS, f"version strings {strings}")
        check(translations == [{b"Translation": "0x0000 0x04b0"}], f"translations {translations}")

    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    check(list(manifests) == [1], f"manifests {list(manifests)}, expected [1]")
    if 1 in manifests:
        root = ET.fromstring(manifests[1])
        children = [child.tag for child in root]
        check(children == [ASM + "dependency"], f"the manifest holds {children}, not one dependency")
        identities = root.findall(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity")
        check(len(identities) == 1, "the dependency does not name one assembly")
        expected = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                    "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
        for identity in identities:
            check(identity.attrib == expected, f"the dependency is {identity.attrib}")

    for failure in failures:
        print(f"{path}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
