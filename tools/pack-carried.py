#!/usr/bin/env python3
"""Packs a file the engine carries: gzip at the highest level, no name and no
time stamp, so that the same input always gives the same bytes.

    pack-carried.py INPUT OUTPUT
"""
import gzip
import os
import sys


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source, target = sys.argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    packed = gzip.compress(data, compresslevel=9, mtime=0)
    if gzip.decompress(packed) != data:
        print(f"pack-carried: {source} does not come back whole", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target + ".tmp", "wb") as f:
        f.write(packed)
    os.replace(target + ".tmp", target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
