#!/usr/bin/env python3
"""The engine's size: by PE section, by carried resource and, from a linker map
and the unstripped image, by library, by object and by function or template.

    size_report.py --build DIR [--top N]       the engine of a build folder
                                               with the linker map it leaves
                                               (python3 bench/size_report.py
                                               --build build/i686)
    size_report.py ENGINE.exe [--map FILE.map] sections and resources, and
                                               the map's contributors
    size_report.py ENGINE.exe --nm UNSTRIPPED  plus the symbols of an
                                               unstripped link of the engine

From the map: bytes per library and output section, the largest objects,
functions and data (a section each: -ffunction-sections -fdata-sections), and
code families with their template arguments collapsed. Prints figures only;
the size limit is checked by tests/tools/test_engine_size.py.
"""
import argparse
import collections
import os
import re
import shutil
import struct
import subprocess
import sys

RESOURCE_TYPES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING",
                  9: "ACCELERATOR", 10: "RCDATA", 11: "MESSAGETABLE", 12: "GROUP_CURSOR",
                  14: "GROUP_ICON", 16: "VERSION", 24: "MANIFEST"}


class PeImage:
    """Section table and resource directory of a PE file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        if data[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE header")
        self.machine, count, _, symtab, nsyms, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (96 if magic == 0x10B else 112)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, dirs + 2 * 8)
        self.sections = []
        table = opt + opt_size
        strtab = symtab + nsyms * 18 if symtab else 0
        for i in range(count):
            raw = data[table + 40 * i: table + 40 * i + 40]
            name = raw[:8].rstrip(b"\0").decode("ascii", "replace")
            vsize, rva, rawsize, rawptr = struct.unpack_from("<IIII", raw, 8)
            if name.startswith("/") and strtab:  # long name from the COFF string table
                off = strtab + int(name[1:])
                name = data[off:data.index(b"\0", off)].decode("ascii", "replace")
            self.sections.append((name, vsize, rva, rawsize, rawptr))
        self.image_end = max((s[4] + s[3] for s in self.sections), default=len(data))

    def rva_to_offset(self, rva):
        for _, vsize, start, rawsize, rawptr in self.sections:
            if start <= rva < start + max(vsize, rawsize):
                return rawptr + rva - start
        raise ValueError(f"RVA {rva:#x} outside every section")

    def resources(self):
        """(type, name, language, size) for every resource leaf."""
        return [(rtype, name, lang, size) for rtype, name, lang, size, _ in self._resource_leaves()]

    def resource_bytes(self, rtype, name):
        """The data of the first resource of that type and name, or None."""
        for t, n, _, size, rva in self._resource_leaves():
            if t == rtype and n == name:
                start = self.rva_to_offset(rva)
                return self.data[start:start + size]
        return None

    def _resource_leaves(self):
        if not self.resource_rva:
            return []
        base = self.rva_to_offset(self.resource_rva)
        data = self.data
        out = []

        def label(entry_id):
            if entry_id & 0x80000000:
                off = base + (entry_id & 0x7FFFFFFF)
                n = struct.unpack_from("<H", data, off)[0]
                return data[off + 2: off + 2 + 2 * n].decode("utf-16-le")
            return entry_id

        def walk(offset, path):
            entries = sum(struct.unpack_from("<HH", data, base + offset + 12))
            for i in range(entries):
                entry_id, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
                here = path + [label(entry_id)]
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, here)
                else:
                    rva, size = struct.unpack_from("<II", data, base + target)
                    out.append((*here, size, rva))

        walk(0, [])
        return out


def print_sections(image, path):
    size = os.path.getsize(path)
    print(f"{path}: {size:,} bytes (image {image.image_end:,}, appended {size - image.image_end:,})")
    print(f"  {'section':<12}{'raw bytes':>12}{'virtual':>12}{'share':>8}")
    for name, vsize, _, rawsize, _ in sorted(image.sections, key=lambda s: -s[3]):
        print(f"  {name:<12}{rawsize:>12,}{vsize:>12,}{100.0 * rawsize / size:>7.1f}%")


def print_resources(image):
    rows = image.resources()
    if not rows:
        return
    total = sum(r[-1] for r in rows)
    print(f"  resources: {len(rows)} entries, {total:,} bytes")
    for rtype, name, _, rsize in sorted(rows, key=lambda r: -r[-1]):
        tname = RESOURCE_TYPES.get(rtype, rtype) if isinstance(rtype, int) else rtype
        print(f"    {tname!s:<10}{name!s:<34}{rsize:>12,}")


# One input-section line of a GNU ld map: " .text  0xADDR  0xSIZE  file", the
# name on a line of its own when it is long.
INPUT_LINE = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\S+)$")
TAIL_LINE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT_LINE = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")


def output_section_of(name):
    # MinGW's ld gathers .text$x into .text, .rdata$x into .rdata and so on.
    for prefix in (".text", ".rdata", ".data", ".bss", ".eh_frame", ".pdata", ".xdata", ".tls", ".CRT", ".idata"):
        if name == prefix or name.startswith(prefix + "$") or name.startswith(prefix + "."):
            return prefix
    return name


def library_of(origin):
    """'lib/libfoo.a(member.o)' -> ('libfoo.a', 'member.o'); a plain object is its own library."""
    m = re.match(r"^(.*)\((.*)\)$", origin)
    if m:
        return os.path.basename(m.group(1)), m.group(2)
    base = os.path.basename(origin)
    folder = os.path.basename(os.path.dirname(origin))
    return ("objects" if folder.endswith(".dir") or "CMakeFiles" in origin else base), base


def read_map(path):
    """[(output section, input section, size, library, member)] of everything that was kept."""
    rows = []
    pending = None
    discarded = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Discarded input sections"):
                discarded = True
                continue
            if line.startswith("Linker script and memory map"):
                discarded = False
                continue
            if discarded:
                continue
            m = INPUT_LINE.match(line)
            if m:
                name, size, origin = m.group(1), int(m.group(3), 16), m.group(4)
            elif pending and TAIL_LINE.match(line):
                t = TAIL_LINE.match(line)
                name, size, origin = pending, int(t.group(2), 16), t.group(3)
            else:
                n = NAME_ONLY.match(line)
                pending = n.group(1) if n else None
                continue
            pending = None
            if size == 0 or name.startswith("*") or origin.startswith("load address"):
                continue
            lib, member = library_of(origin.strip())
            rows.append((output_section_of(name), name, size, lib, member))
    return rows


def demangle(names):
    """Demangled names through c++filt, in one call; the names as they are without it."""
    tool = shutil.which("i686-w64-mingw32-c++filt") or shutil.which("c++filt")
    if not tool or not names:
        return list(names)
    # Section names carry the symbol without the i686 leading underscore.
    out = subprocess.run([tool, "-n"], input="\n".join(names), capture_output=True, text=True).stdout.splitlines()
    return out if len(out) == len(names) else list(names)


def section_symbol(name):
    """'.text$_ZN3FooC2Ev' -> '_ZN3FooC2Ev': the symbol a per-function or per-object section holds, or ''."""
    for prefix in (".text", ".rdata", ".data", ".bss"):
        if name.startswith(prefix) and len(name) > len(prefix) + 1 and name[len(prefix)] in "$.":
            return name[len(prefix) + 1:]
    return ""


def print_map(rows, top):
    by_section = collections.Counter()
    by_lib = collections.defaultdict(collections.Counter)
    by_object = collections.Counter()
    for out, _, size, lib, member in rows:
        by_section[out] += size
        by_lib[lib][out] += size
        by_object[(lib, member)] += size
    print("  by library (bytes per output section, from the map):")
    shown = [s for s, _ in by_section.most_common() if s in (".text", ".rdata", ".eh_frame", ".data", ".rsrc")]
    print("    " + f"{'library':<34}" + "".join(f"{s:>12}" for s in shown) + f"{'total':>12}")
    libs = sorted(by_lib.items(), key=lambda kv: -sum(kv[1].values()))
    for lib, counts in libs[:top]:
        print("    " + f"{lib[:33]:<34}" + "".join(f"{counts[s]:>12,}" for s in shown)
              + f"{sum(counts.values()):>12,}")
    print(f"  largest objects (all sections):")
    for (lib, member), size in by_object.most_common(top):
        print(f"    {size:>10,}  {lib}({member})" if lib != member else f"    {size:>10,}  {member}")
    # With a section per function and per object the map names each of them.
    pieces = collections.Counter()
    for out, name, size, lib, member in rows:
        symbol = section_symbol(name)
        if symbol and out in (".text", ".rdata", ".data"):
            pieces[(out, symbol, lib)] += size
    if not pieces:
        return
    largest = pieces.most_common(top)
    names = demangle([symbol for (_, symbol, _), _ in largest])
    print("  largest functions and data (from the map):")
    for ((out, _, lib), size), name in zip(largest, names):
        print(f"    {size:>10,}  {out:<7}{name[:110]}  [{lib}]")
    families = collections.Counter()
    counts = collections.Counter()
    code = [(symbol, size) for (out, symbol, _), size in pieces.items() if out == ".text"]
    for (symbol, size), name in zip(code, demangle([c[0] for c in code])):
        families[template_key(name)] += size
        counts[template_key(name)] += 1
    print("  largest code families (template arguments collapsed, from the map):")
    for key, size in families.most_common(top):
        print(f"    {size:>10,}  {counts[key]:>5}x  {key[:120]}")


def template_key(name):
    """Collapse template arguments: 'std::vector<int>::push_back(int)' -> 'std::vector<>::push_back'."""
    depth, out = 0, []
    for ch in name:
        if ch == "<":
            if depth == 0:
                out.append("<>")
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(ch)
    text = "".join(out)
    paren = text.find("(")
    return text[:paren] if paren > 0 else text


def print_symbols(unstripped, top):
    nm = shutil.which("i686-w64-mingw32-nm") or shutil.which("nm")
    if not nm:
        print("  (no nm: symbol sizes skipped)")
        return
    out = subprocess.run([nm, "--size-sort", "-S", "-C", unstripped], capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2].lower() in "tr":
            symbols.append((int(parts[1], 16), parts[2], parts[3]))
    if not symbols:
        print("  (no sized symbols: the image has no symbol table)")
        return
    print(f"  largest functions and constants ({os.path.basename(unstripped)}):")
    for size, _, name in sorted(symbols, reverse=True)[:top]:
        print(f"    {size:>10,}  {name[:150]}")
    groups = collections.Counter()
    counts = collections.Counter()
    for size, kind, name in symbols:
        if kind.lower() == "t":
            groups[template_key(name)] += size
            counts[template_key(name)] += 1
    print("  largest families (template arguments collapsed):")
    for key, size in groups.most_common(top):
        print(f"    {size:>10,}  {counts[key]:>5}x  {key[:140]}")
    namespaces = collections.Counter()
    for size, kind, name in symbols:
        if kind.lower() == "t":
            key = template_key(name)
            namespaces[key.split("::")[0] if "::" in key else "(global)"] += size
    print("  code by outer namespace or class:")
    for key, size in namespaces.most_common(top):
        print(f"    {size:>10,}  {key[:120]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe", nargs="?")
    parser.add_argument("--build", help="a build folder: its vekstub.exe and vekstub.map")
    parser.add_argument("--map")
    parser.add_argument("--nm", help="an unstripped image of the same engine")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    if args.build:
        args.exe = args.exe or os.path.join(args.build, "vekstub.exe")
        guess_map = os.path.join(args.build, "vekstub.map")
        args.map = args.map or (guess_map if os.path.exists(guess_map) else None)
    if not args.exe:
        parser.error("name an engine or a build folder")
    image = PeImage(args.exe)
    print_sections(image, args.exe)
    print_resources(image)
    if args.map:
        print_map(read_map(args.map), args.top)
    if args.nm:
        print_symbols(args.nm, args.top)
    return 0


if __name__ == "__main__":
    sys.exit(main())
