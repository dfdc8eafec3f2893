#!/usr/bin/env python3
"""Test-setup composer: writes a setup (a copy of the built engine with the
script data appended) from a readable description.

CLI:   compose.py DESCRIPTION.json OUTPUT.exe [--engine ENGINE.exe]
API:   from compose import Setup, compose
       s = Setup(title="Demo")
       s.line("Set Variable", "NAME", "value")
       compose(s, "out/setup.exe", engine="build/x86_64/vekstub.exe")

The script data is UTF-8 (byte-order mark unless bom=False) with CR LF line
ends: lists end with a line "$", single fields are one line, and a parameter
that is a single "$" is written as "$WILD_DOLLAR$".

Description (JSON object, every key optional):
  title, publisher, contact, help_link, update_info_url, comments, version,
  product_code, revision_code, default_language, build_mode, code_page,
  total_size, offer_language_dialog (bool), plugin_commands [name],
  protected_values [[name, plain value]]  (written scrambled),
  components [[name, size]]  ("QUIL-PREDEF-COMPONENT" is put first unless given),
  web_media_files [[media folder, file path, target folder]],
  compiler_variables [[NAME, VALUE]]  (a name may repeat),
  file_groups [{"header": id, "files": [[source, target subfolder]]}],
  last_line, bom (bool),
  lines [{"command": name, "params": [..], "flag": "" or "C", "key": "{GUID}",
          "media": "", "header": "0000001A", "source": [file, line],
          "include": [variable or "0", depth]}]
"""
import argparse
import json
import os
import shutil
import sys
import uuid

PREDEF_COMPONENT = "QUIL-PREDEF-COMPONENT"
WILD_DOLLAR = "$WILD_DOLLAR$"
ENGINE_NAME = "vekstub.exe"
LIBRARY_NAME = "vek.lib"


# The engine keeps state under these codes (support and saved-copy folders,
# registry), and test processes share one Wine prefix: each process gets
# codes of its own, fixed for its lifetime.
DEFAULT_PRODUCT_CODE = "{%s}" % str(uuid.uuid4()).upper()
DEFAULT_REVISION_CODE = "{%s}" % str(uuid.uuid4()).upper()


class Line:
    """One script line. Lines that share a key share one parameter list."""

    def __init__(self, command, params=(), flag="", key=None, media="", header=None,
                 source=None, include=("0", 0)):
        self.command = command
        self.params = [str(p) for p in params]
        self.flag = flag
        self.key = key
        self.media = media
        self.header = header
        self.source = source
        self.include = include


class Setup:
    """Everything the script data carries, with harmless defaults."""

    def __init__(self, title="Test Setup", **fields):
        self.title = title
        self.product_code = fields.pop("product_code", DEFAULT_PRODUCT_CODE)
        self.revision_code = fields.pop("revision_code", DEFAULT_REVISION_CODE)
        self.publisher = fields.pop("publisher", "Test Publisher")
        self.contact = fields.pop("contact", "")
        self.help_link = fields.pop("help_link", "")
        self.update_info_url = fields.pop("update_info_url", "")
        self.comments = fields.pop("comments", "")
        self.version = fields.pop("version", "1.0.0")
        self.default_language = fields.pop("default_language", "English")
        self.offer_language_dialog = fields.pop("offer_language_dialog", False)
        self.build_mode = fields.pop("build_mode", 0)
        self.code_page = fields.pop("code_page", 1252)
        self.total_size = fields.pop("total_size", 0)
        self.plugin_commands = list(fields.pop("plugin_commands", []))
        self.protected_values = [tuple(p) for p in fields.pop("protected_values", [])]
        self.components = [tuple(c) for c in fields.pop("components", [])]
        self.web_media_files = [tuple(w) for w in fields.pop("web_media_files", [])]
        self.compiler_variables = [tuple(v) for v in fields.pop("compiler_variables", [])]
        self.file_groups = list(fields.pop("file_groups", []))
        self.last_line = fields.pop("last_line", "END")
        self.bom = fields.pop("bom", True)
        self.lines = []
        for desc in fields.pop("lines", []):
            desc = dict(desc)
            self.line(desc.pop("command"), *desc.pop("params", []), **desc)
        if fields:
            raise ValueError("unknown setup fields: " + ", ".join(sorted(fields)))

    def line(self, command, *params, **kw):
        """Appends a script line and returns it."""
        line = Line(command, params, **kw)
        self.lines.append(line)
        return line

    def key_of(self, index):
        line = self.lines[index]
        # Fixed keys keep composed setups byte-identical from run to run.
        return line.key or "{%s}" % str(uuid.uuid5(uuid.NAMESPACE_OID, "vek-line-%d" % index)).upper()


def scramble(value):
    """Inverse of the engine's DescrambleValue."""
    if any(ord(c) > 0xFF for c in value):
        raise ValueError("protected values hold single-byte characters only")
    low_first = "".join("%X%X" % (ord(c) & 0xF, ord(c) >> 4) for c in value)
    mixed = [ord(c) ^ i for i, c in enumerate(low_first)]
    if any(c > 0xFF for c in mixed):
        raise ValueError("protected value too long to scramble: %r" % value)
    return "".join("%02X" % c for c in mixed)


def _item(text, what):
    text = str(text)
    if "\r" in text or "\n" in text:
        raise ValueError("%s cannot hold a line break: %r" % (what, text))
    if text == "$":
        raise ValueError("%s cannot be a single '$' (it would end the list)" % what)
    return text


def _single(text, what):
    text = str(text)
    if "\r" in text or "\n" in text:
        raise ValueError("%s cannot hold a line break: %r" % (what, text))
    return text


def script_lines(setup):
    """The script data as a list of text lines, field by field."""
    out = []

    def lst(items, what):
        out.extend(_item(i, what) for i in items)
        out.append("$")

    n = len(setup.lines)
    keys = [setup.key_of(i) for i in range(n)]
    lst([l.command for l in setup.lines], "command name")
    lst(keys, "line key")
    store, written = [], {}
    for key, line in zip(keys, setup.lines):
        if not line.params:
            continue
        folded = key.upper()
        if folded in written:
            if written[folded] != line.params:
                raise ValueError("lines with key %s have different parameters" % key)
            continue
        written[folded] = line.params
        store.append(key)
        store.extend(WILD_DOLLAR if p == "$" else p for p in line.params)
    lst(store, "parameter")
    lst([l.flag for l in setup.lines], "line flag")
    out.append(_single(setup.product_code, "product code"))
    out.append(_single(setup.title, "title"))
    lst(setup.plugin_commands, "plug-in command")
    for value, what in ((setup.publisher, "publisher"), (setup.contact, "contact"),
                        (setup.help_link, "help link"), (setup.update_info_url, "update link"),
                        (setup.comments, "comments"), (setup.version, "version")):
        out.append(_single(value, what))
    lst([x for name, value in setup.protected_values for x in (name, scramble(value))], "protected value")
    lst([l.media for l in setup.lines], "media folder")
    out.append(str(int(setup.build_mode)))
    components = list(setup.components)
    if not components or components[0][0] != PREDEF_COMPONENT:
        components.insert(0, (PREDEF_COMPONENT, 0))
    lst([x for name, size in components for x in (name, str(size))], "component")
    out.append(_single(setup.revision_code, "revision code"))
    lst([x for triple in setup.web_media_files for x in triple], "web media file")
    out.append("TRUE" if setup.offer_language_dialog is True else
               (setup.offer_language_dialog if isinstance(setup.offer_language_dialog, str) else "FALSE"))
    out.append(_single(setup.default_language, "default language"))
    lst([x for i, l in enumerate(setup.lines) if l.header for x in (l.header, str(i))], "command header")
    lst([x for name, value in setup.compiler_variables for x in (name, value)], "compiler variable")
    out.append(str(int(setup.code_page)))
    lst(["%s*%d" % (l.source or ("main.vsc", i)) for i, l in enumerate(setup.lines)], "source reference")
    out.append(str(int(setup.total_size)))
    groups = []
    for group in setup.file_groups:
        groups += [group["header"], "NEWHEADER"]
        for source, target in group.get("files", []):
            groups += [source, target]
    lst(groups, "file group item")
    lst(["%s*%d" % tuple(l.include) for l in setup.lines], "include marker")
    out.append(_single(setup.last_line, "last line"))
    return out


def script_data(setup):
    """The bytes appended to the engine."""
    text = "".join(line + "\r\n" for line in script_lines(setup))
    return (b"\xef\xbb\xbf" if setup.bom else b"") + text.encode("utf-8")


def default_engine():
    build = os.environ.get("VEK_BUILD", os.path.join(os.path.dirname(__file__), "..", "build", "x86_64"))
    return os.path.join(build, ENGINE_NAME)


def write_setup(output, data, engine=None, library=None):
    """Engine copy + DATA (bytes, or a Setup) at OUTPUT, with the archive
    library beside it (the engine does not start without it; default: the
    vek.lib built beside the engine); returns OUTPUT."""
    if isinstance(data, Setup):
        data = script_data(data)
    folder = os.path.dirname(os.path.abspath(output))
    os.makedirs(folder, exist_ok=True)
    engine = engine or default_engine()
    shutil.copyfile(engine, output)
    with open(output, "ab") as f:
        f.write(data)
    library = library or os.path.join(os.path.dirname(os.path.abspath(engine)), LIBRARY_NAME)
    if os.path.exists(library):
        shutil.copyfile(library, os.path.join(folder, LIBRARY_NAME))
    return output


def compose(setup, output, engine=None, support_archive=None, library=None, language_file=None):
    """Writes the setup at OUTPUT. Beside it, when given: SUPPORT_ARCHIVE (a
    ready-made archive, copied as <name>.res) and LIBRARY (the archive
    library, copied as vek.lib, with LANGUAGE_FILE's bytes appended)."""
    if language_file and not library:
        raise ValueError("a language file travels appended to the library: give library too")
    write_setup(output, setup, engine, library)
    folder = os.path.dirname(os.path.abspath(output))
    if support_archive:
        shutil.copyfile(support_archive, os.path.splitext(os.path.abspath(output))[0] + ".res")
    if language_file:
        with open(language_file, "rb") as src, open(os.path.join(folder, LIBRARY_NAME), "ab") as dst:
            dst.write(src.read())
    return output


def from_json(path):
    with open(path, encoding="utf-8") as f:
        return Setup(**json.load(f))


def main(argv=None):
    ap = argparse.ArgumentParser(description="Compose a test setup from a JSON description.")
    ap.add_argument("description")
    ap.add_argument("output")
    ap.add_argument("--engine", help="engine executable (default: $VEK_BUILD/vekstub.exe)")
    ap.add_argument("--support-archive", help="ready-made support archive to place beside the setup")
    ap.add_argument("--library", help="archive library to place beside the setup as vek.lib")
    ap.add_argument("--language-file", help="language file to append to the library")
    ap.add_argument("--data-only", action="store_true", help="write only the script data to OUTPUT")
    args = ap.parse_args(argv)
    try:
        setup = from_json(args.description)
        if args.data_only:
            with open(args.output, "wb") as f:
                f.write(script_data(setup))
        else:
            compose(setup, args.output, engine=args.engine, support_archive=args.support_archive,
                    library=args.library, language_file=args.language_file)
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("compose: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
