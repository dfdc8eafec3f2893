#!/usr/bin/env python3
"""Reads what a Windows program or DLL says about itself: its machine type,
the names it exports and the DLLs it imports (plain and delay-loaded).

    peinfo.py FILE...   prints one JSON object per file
"""
import gzip
import json
import struct
import sys


class PeError(Exception):
    pass


class PeImage:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        self.machine, nsections = struct.unpack_from("<HH", data, pe + 4)
        optsize = struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic == 0x10B:
            dirs = opt + 96
        elif magic == 0x20B:
            dirs = opt + 112
        else:
            raise PeError(f"unknown optional header magic {magic:#x}")
        count = struct.unpack_from("<I", data, dirs - 4)[0]
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(min(count, 16))]
        self.sections = []
        table = opt + optsize
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva: int) -> int:
        for va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise PeError(f"RVA {rva:#x} lies in no file data")
                return rawptr + rva - va
        raise PeError(f"RVA {rva:#x} outside every section")

    def cstring(self, rva: int) -> str:
        at = self.offset(rva)
        end = self.data.index(b"\0", at)
        return self.data[at:end].decode("ascii")

    def directory(self, index: int):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        rva, size = self.directory(0)
        if not rva:
            return []
        at = self.offset(rva)
        nnames = struct.unpack_from("<I", self.data, at + 24)[0]
        names = struct.unpack_from("<I", self.data, at + 32)[0]
        return [self.cstring(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]) for i in range(nnames)]

    def imports(self):
        found = []
        rva, _ = self.directory(1)
        if rva:
            at = self.offset(rva)
            while True:
                entry = struct.unpack_from("<IIIII", self.data, at)
                if not any(entry):
                    break
                found.append(self.cstring(entry[3]))
                at += 20
        return found

    def delay_imports(self):
        found = []
        rva, _ = self.directory(13)
        if rva:
            at = self.offset(rva)
            while True:
                entry = struct.unpack_from("<8I", self.data, at)
                if not any(entry):
                    break
                found.append(self.cstring(entry[1]))
                at += 32
        return found


    def _resource_entries(self, base: int, table: int):
        """(name or id, is-directory, offset) of each entry of a resource table."""
        named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            else:
                key = name
            yield key, bool(target & 0x80000000), target & 0x7FFFFFFF

    def raw_resources(self) -> dict:
        """RCDATA resources by name: the bytes of the first language of each,
        unpacked where the build stored them gzip-compressed (the engine's
        carried files, foundation/CarriedFiles.h)."""
        rva, _ = self.directory(2)
        if not rva:
            return {}
        base = self.offset(rva)
        found = {}
        for kind, is_dir, table in self._resource_entries(base, 0):
            if kind != 10 or not is_dir:
                continue
            for name, name_is_dir, languages in self._resource_entries(base, table):
                if not name_is_dir:
                    continue
                for _, _, entry in self._resource_entries(base, languages):
                    data_rva, size = struct.unpack_from("<II", self.data, base + entry)
                    at = self.offset(data_rva)
                    found.setdefault(str(name), unpacked(self.data[at:at + size]))
        return found


def unpacked(data: bytes) -> bytes:
    return gzip.decompress(data) if data[:3] == b"\x1f\x8b\x08" else data


MACHINES = {0x14C: "x86", 0x8664: "x64", 0xAA64: "arm64"}


def describe_image(image: PeImage) -> dict:
    return {"machine": image.machine, "exports": image.exports(),
            "imports": image.imports(), "delay_imports": image.delay_imports()}


def describe(path: str) -> dict:
    with open(path, "rb") as f:
        image = PeImage(f.read())
    info = {"file": path, **describe_image(image)}
    carried = {}
    for name, data in image.raw_resources().items():
        try:
            carried[name] = describe_image(PeImage(data))
        except PeError:
            carried[name] = {"size": len(data)}
    info["resources"] = carried
    return info


if __name__ == "__main__":
    for name in sys.argv[1:]:
        print(json.dumps(describe(name)))
