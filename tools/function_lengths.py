#!/usr/bin/env python3
"""Lists the functions of C++ sources that are longer than a limit.

A function is a body that opens at namespace or class level after a
parameter list; its length runs from the first line of its signature to its
closing brace, both counted. Lambdas and local classes count as part of the
function around them. Comments, string and character literals and
preprocessor lines are blanked first, so braces inside them do not count.

Usage: function_lengths.py [--limit N] FILE_OR_FOLDER...
Prints "path:line: name has N lines" for each longer function and exits 1
when there is one.
"""
import argparse
import os
import re
import sys

SCOPE = re.compile(r"^(?:template\s*<[^{]*>\s*)?(?:namespace\b|extern\s*\"C\"|(?:class|struct|union|enum)\b)")
# What may follow a parameter list before the body.
AFTER_PARAMETERS = re.compile(r"\)\s*(?:const\b|noexcept\b|override\b|final\b|&|mutable\b|\s)*(?:->[^;{}()]*)?$")
ACCESS = re.compile(r"^\s*(?:public|private|protected)\s*:(?!:)", re.MULTILINE)
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')


def is_digit_separator(text, i):
    """The quote at I sits inside a number (1'000), not before a character literal (L'0')."""
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return start < i and text[start].isdigit() and i + 1 < len(text) and text[i + 1].isalnum()


def blank(text):
    """The text with comments, literals and preprocessor lines turned into spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive runs to the end of the line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif (raw := RAW_STRING.match(text, i)) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            if c == "'" and is_digit_separator(text, i):
                out.append(" ")  # 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def name_of(header):
    """The function's name as written before its parameter list."""
    at = header.find("(")
    if at < 0:
        return "?"
    m = re.search(r"([\w:~]+(?:operator\s*\S+?)?)\s*$", header[:at])
    return m.group(1) if m else "?"


def functions(text):
    """(first line, last line, name) of every function body in the source text."""
    code = blank(text)
    code = ACCESS.sub(lambda m: " " * len(m.group(0)), code)
    found = []
    # Each open block: "scope" (namespace, class), "function" or "other" (data,
    # initialiser, anything inside a function).
    stack = []
    header_start = 0  # where the text before the next block at scope level begins
    in_init_list = False
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        inside_function = any(kind != "scope" for kind, _, _ in stack)
        if c == "{":
            if inside_function:
                stack.append(("other", i, None))
            else:
                header = code[header_start:i].strip()
                if SCOPE.match(header) and "(" not in header.split("{")[0].split(":")[0]:
                    stack.append(("scope", i, None))
                    header_start = i + 1
                elif in_init_list and re.search(r"[\w>]\s*$", header) and not AFTER_PARAMETERS.search(header):
                    stack.append(("init", i, None))  # a member's braced initialiser
                elif "=" in re.sub(r"\([^()]*\)|<[^<>]*>|==|!=|<=|>=|operator\s*=", "", header):
                    stack.append(("other", i, None))
                elif AFTER_PARAMETERS.search(header) or (in_init_list and re.search(r"[)}]\s*$", header)):
                    stack.append(("function", i, header))
                else:
                    stack.append(("other", i, None))
        elif c == "}":
            if stack:
                kind, opened, header = stack.pop()
                if kind == "function":
                    first = code.count("\n", 0, header_start) + 1
                    # The signature's first line: skip the blank lines before it.
                    lead = code[header_start:opened]
                    first += lead[: len(lead) - len(lead.lstrip())].count("\n")
                    last = code.count("\n", 0, i) + 1
                    found.append((first, last, name_of(header)))
                if kind != "init" and not any(k != "scope" for k, _, _ in stack):
                    header_start = i + 1
                    in_init_list = False
        elif c == ";" and not inside_function:
            header_start = i + 1
            in_init_list = False
        elif c == ":" and not inside_function and not in_init_list:
            before = code[header_start:i]
            if code[i - 1 : i] != ":" and code[i + 1 : i + 2] != ":" and re.search(r"\)\s*(?:noexcept\s*)?$", before):
                in_init_list = True
        i += 1
    return found


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, files in os.walk(path):
                for name in sorted(files):
                    if name.endswith((".h", ".cpp")):
                        yield os.path.join(folder, name)
        else:
            yield path


def too_long(paths, limit):
    out = []
    for path in sources(paths):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for first, last, name in functions(text):
            length = last - first + 1
            if length > limit:
                out.append(f"{path}:{first}: {name} has {length} lines")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=60)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    found = too_long(args.paths, args.limit)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
