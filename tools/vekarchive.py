"""Archive helpers for setups and test fixtures, on Debian's 7-Zip (`7zz`).

Functions the setup composer calls:
    add_support_archive(setup_exe, folder, password=None)  -> the .res beside the setup
    place_archive_library(setup_exe, build_dir, language_file=None) -> vek.lib beside it
Fixtures for the tests:
    python3 tools/vekarchive.py fixtures OUTDIR
"""
import os
import shutil
import subprocess
import sys

SEVEN_ZIP = shutil.which("7zz") or "/usr/bin/7zz"
LIBRARY_NAME = "vek.lib"


def pack(archive, sources, password=None, encrypt_headers=False, switches=None, cwd=None):
    """Packs SOURCES (paths, relative to CWD when given) into the 7z ARCHIVE,
    replacing it. SWITCHES defaults to solid LZMA2 with the BCJ2 filter."""
    if os.path.exists(archive):
        os.remove(archive)
    args = [SEVEN_ZIP, "a", "-t7z", "-bd", "-bso0", "-bsp0", os.path.abspath(archive)]
    args += switches if switches is not None else ["-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA2", "-m3=LZMA2",
                                                   "-mb0:1", "-mb0s1:2", "-mb0s2:3", "-ms=on", "-mx=5"]
    if password:
        args.append("-p" + password)
        if encrypt_headers:
            args.append("-mhe=on")
    args += ["--"] + list(sources)
    subprocess.run(args, check=True, cwd=cwd)
    return archive


def add_support_archive(setup_exe, folder, password=None):
    """Packs the contents of FOLDER as the setup's support archive (setup name + ".res")."""
    res = os.path.splitext(setup_exe)[0] + ".res"
    names = sorted(os.listdir(folder))
    if not names:
        raise ValueError("support folder is empty: " + folder)
    return pack(res, names, password=password, cwd=folder)


def place_archive_library(setup_exe, build_dir, language_file=None):
    """Copies the build's vek.lib beside the setup; a language file, when given,
    travels appended after the library's image."""
    target = os.path.join(os.path.dirname(os.path.abspath(setup_exe)), LIBRARY_NAME)
    shutil.copyfile(os.path.join(build_dir, LIBRARY_NAME), target)
    if language_file:
        with open(language_file, "rb") as src, open(target, "ab") as dst:
            shutil.copyfileobj(src, dst)
    return target


def make_fixtures(out):
    """Archives made by 7-Zip itself for the library tests."""
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "sub", "deeper"))
    with open(os.path.join(tree, "a.txt"), "wb") as f:
        f.write(b"alpha\r\n")
    open(os.path.join(tree, "empty.dat"), "wb").close()
    with open(os.path.join(tree, "sub", "b.bin"), "wb") as f:
        f.write(bytes((i * 7919) % 251 for i in range(100000)))
    with open(os.path.join(tree, "sub", "deeper", "\u00fcn\u00ef\u20ac.txt"), "wb") as f:
        f.write(b"unicode name")
    items = ["a.txt", "empty.dat", "sub"]
    pack(os.path.join(out, "plain.7z"), items, cwd=tree)
    pack(os.path.join(out, "password.7z"), items, password="fixture pw", cwd=tree)
    pack(os.path.join(out, "headers.7z"), items, password="fixture pw", encrypt_headers=True, cwd=tree)
    pack(os.path.join(out, "lzma-bcj.7z"), items, cwd=tree,
         switches=["-m0=BCJ", "-m1=LZMA:d=22", "-ms=off", "-mmt=4"])
    pack(os.path.join(out, "empty.7z"), ["empty.dat"], cwd=tree)
    shutil.rmtree(tree)
    make_device_names_fixture(os.path.join(out, "devices.7z"))
    make_deep_fixture(os.path.join(out, "deep.7z"))


# Entries named like Windows devices (fine names on Linux), beside ordinary
# names that only look alike.
DEVICE_ENTRIES = ["aux.txt", "NUL", "nul.", "Con .txt", "prn.tar.gz", os.path.join("sub", "CoM1"),
                  os.path.join("sub", "lpt9.log"), os.path.join("CON", "inside.txt"), "conout$"]
ORDINARY_ENTRIES = ["readme.txt", "console.txt", "COM10", "nul_", os.path.join("sub", "auxiliary.dat")]


# More folders than the library extracts (it takes up to 128).
DEEP_ENTRY = "d/" * 129 + "deep.txt"


def make_deep_fixture(archive):
    """A 7z archive holding "top.txt" and DEEP_ENTRY (stored from a stream:
    no file system holds so deep a path)."""
    tree = archive + ".tree"
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    with open(os.path.join(tree, "top.txt"), "w") as f:
        f.write("top")
    pack(archive, ["top.txt"], cwd=tree)
    shutil.rmtree(tree)
    subprocess.run([SEVEN_ZIP, "a", "-t7z", "-bd", "-bso0", "-bsp0", archive, "-si" + DEEP_ENTRY], input=b"deep",
                   check=True)
    return archive


def make_device_names_fixture(archive):
    """A 7z archive holding DEVICE_ENTRIES and ORDINARY_ENTRIES (each file's
    text is its own name)."""
    tree = archive + ".tree"
    shutil.rmtree(tree, ignore_errors=True)
    for name in DEVICE_ENTRIES + ORDINARY_ENTRIES:
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(name)
    pack(archive, sorted(os.listdir(tree)), cwd=tree)
    shutil.rmtree(tree)
    return archive


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2])
    else:
        sys.exit(__doc__)
