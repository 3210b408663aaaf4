#!/usr/bin/env python3
"""Generates the icon vocabulary and the icon catalog.

Reads the vocabulary (icon-names.txt), the drawn placeholders
(placeholders.txt) and the pinned stroke-icon artwork installed by
scripts/setup.d/npm-hugeicons.sh, converts every stroke into the catalog's
restricted path grammar (absolute M, L, H, V, C, A, Z; one letter per
segment; unsigned decimals with at most six fraction digits; one space
between numbers) and writes:

  ZelmIconNames.inc    one ZELM_ICON(identifier, "raw-value") line per name
  IconCatalogData.cpp  the constant catalog and the artwork's license notice

Any surprise in the input (an unknown element or attribute, a name missing
from the set that is not a declared placeholder, a path that does not convert)
stops the build with a message.
"""

import argparse
import json
import os
import re
import sys
from decimal import ROUND_HALF_EVEN, Decimal, getcontext

getcontext().prec = 50

PACKAGE = "@hugeicons/core-free-icons"
NAME_RE = re.compile(r"^[a-z]+(?:-[a-z]+)*(?:-[0-9]+)?$")
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
    "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
    "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "wchar_t", "while", "xor", "xor_eq", "linux", "unix",
}
CAPS = {"butt": "Qt::FlatCap", "round": "Qt::RoundCap", "square": "Qt::SquareCap"}
JOINS = {"miter": "Qt::MiterJoin", "round": "Qt::RoundJoin", "bevel": "Qt::BevelJoin"}

# The catalog's grammar, checked on every converted path.
NUM = r"(?:0|[1-9][0-9]*)(?:\.[0-9]{0,5}[1-9])?"
SEG = (r"(?:M{n} {n}|L{n} {n}|H{n}|V{n}|C{n} {n} {n} {n} {n} {n}|A{n} {n} {n} [01] [01] {n} {n}|Z)"
       .replace("{n}", NUM))
CATALOG_PATH_RE = re.compile(r"^M" + NUM + " " + NUM + SEG + "*$")


class GenError(Exception):
    pass


def identifier(raw):
    """Lower camel case: hyphens dropped, the character after each upper-cased."""
    parts = raw.split("-")
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def pascal(raw):
    return "".join(p[:1].upper() + p[1:] for p in raw.split("-"))


def read_names(path):
    with open(path, encoding="utf-8") as f:
        names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    if names != sorted(names, key=lambda n: n.encode()):
        raise GenError("icon-names.txt: names must be in ascending byte order")
    if len(set(names)) != len(names):
        raise GenError("icon-names.txt: duplicate names")
    seen = {}
    for n in names:
        if not NAME_RE.match(n) or not 2 <= len(n) <= 28:
            raise GenError(f"icon-names.txt: {n!r} is not a kebab-case name of 2 to 28 characters")
        ident = identifier(n)
        if ident in CPP_KEYWORDS:
            raise GenError(f"icon-names.txt: {n!r} would be the C++ keyword {ident!r}")
        if ident in seen:
            raise GenError(f"icon-names.txt: {n!r} and {seen[ident]!r} share the identifier {ident!r}")
        seen[ident] = n
    return names


def read_placeholders(path):
    result = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(" ", 3)
            if len(parts) != 4 or parts[1] not in CAPS or parts[2] not in JOINS:
                raise GenError(f"placeholders.txt:{lineno}: expected 'name cap join path'")
            name, cap, join, d = parts
            if not CATALOG_PATH_RE.match(d):
                raise GenError(f"placeholders.txt:{lineno}: path is not in the catalog grammar")
            result.setdefault(name, []).append((d, Decimal("1.5"), cap, join))
    return result


# --- reading the artwork package -------------------------------------------------

FILE_RE = re.compile(r"^'use strict';\n\nconst (\w+) = \[\n(.*)\n\];\n\nmodule\.exports = \1;\n$", re.S)
ELEMENT_RE = re.compile(r'^  \["(\w+)", \{ (.*) \}\],?$')
ATTR_RE = re.compile(r'(\w+): "([^"\\]*)"(?:, |$)')
KNOWN_ATTRS = {
    "path": {"d"},
    "circle": {"cx", "cy", "r", "transform"},
    "ellipse": {"cx", "cy", "rx", "ry"},
    "line": {"x1", "y1", "x2", "y2"},
    "rect": {"x", "y", "width", "height", "rx", "ry"},
    "polyline": {"points"},
    "polygon": {"points"},
}
STYLE_ATTRS = {"stroke", "strokeWidth", "strokeLinecap", "strokeLinejoin", "key", "fillRule", "clipRule"}


def read_elements(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = FILE_RE.match(text)
    if not m:
        raise GenError(f"{path}: unexpected file layout")
    elements = []
    for line in m.group(2).split("\n"):
        em = ELEMENT_RE.match(line)
        if not em:
            raise GenError(f"{path}: unexpected element line {line[:60]!r}")
        kind, attr_text = em.group(1), em.group(2)
        attrs = {}
        pos = 0
        for am in ATTR_RE.finditer(attr_text):
            if am.start() != pos:
                raise GenError(f"{path}: unreadable attributes {attr_text[:60]!r}")
            attrs[am.group(1)] = am.group(2)
            pos = am.end()
        if pos != len(attr_text):
            raise GenError(f"{path}: unreadable attributes {attr_text[:60]!r}")
        if kind not in KNOWN_ATTRS:
            raise GenError(f"{path}: unsupported element <{kind}>")
        unknown = set(attrs) - KNOWN_ATTRS[kind] - STYLE_ATTRS
        if unknown:
            raise GenError(f"{path}: unsupported attributes {sorted(unknown)} on <{kind}>")
        if attrs.get("stroke") != "currentColor":
            raise GenError(f"{path}: <{kind}> is not a stroke in the current colour")
        elements.append((kind, attrs))
    return elements


# --- path data -----------------------------------------------------------------------

NUMBER_AT = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
PARAMS = {"M": 2, "L": 2, "H": 1, "V": 1, "C": 6, "S": 4, "Q": 4, "T": 2, "A": 7, "Z": 0}


class PathReader:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def skip(self):
        while self.i < len(self.s) and (self.s[self.i].isspace() or self.s[self.i] == ","):
            self.i += 1

    def at_end(self):
        self.skip()
        return self.i >= len(self.s)

    def command(self):
        self.skip()
        if self.i < len(self.s) and self.s[self.i].upper() in PARAMS:
            self.i += 1
            return self.s[self.i - 1]
        return None

    def number(self):
        self.skip()
        m = NUMBER_AT.match(self.s, self.i)
        if not m:
            raise GenError(f"expected a number at {self.i} in {self.s[:40]!r}")
        self.i = m.end()
        return Decimal(m.group(0))

    def flag(self):
        self.skip()
        if self.i < len(self.s) and self.s[self.i] in "01":
            self.i += 1
            return int(self.s[self.i - 1])
        raise GenError(f"expected an arc flag at {self.i} in {self.s[:40]!r}")


TWO_THIRDS = Decimal(2) / Decimal(3)


def absolute_segments(d):
    """Any SVG path text to absolute M, L, H, V, C, A, Z segments (exact decimals)."""
    r = PathReader(d)
    segs = []
    cmd = r.command()
    if cmd not in ("M", "m"):
        raise GenError(f"path does not start with a move: {d[:40]!r}")
    cur = start = (Decimal(0), Decimal(0))
    last_cubic = last_quad = None
    while True:
        if cmd is None:
            raise GenError(f"expected a command at {r.i} in {d[:40]!r}")
        up, rel = cmd.upper(), cmd.islower()
        first = True
        while True:
            if up == "Z":
                segs.append(("Z",))
                cur = start
                last_cubic = last_quad = None
                break
            ox, oy = cur if rel else (Decimal(0), Decimal(0))
            cubic = quad = None
            if up == "M":
                cur = (ox + r.number(), oy + r.number())
                if first:
                    segs.append(("M",) + cur)
                    start = cur
                else:
                    segs.append(("L",) + cur)
            elif up == "L":
                cur = (ox + r.number(), oy + r.number())
                segs.append(("L",) + cur)
            elif up == "H":
                cur = (ox + r.number(), cur[1])
                segs.append(("H", cur[0]))
            elif up == "V":
                cur = (cur[0], oy + r.number())
                segs.append(("V", cur[1]))
            elif up in ("C", "S"):
                if up == "C":
                    c1 = (ox + r.number(), oy + r.number())
                else:
                    c1 = (2 * cur[0] - last_cubic[0], 2 * cur[1] - last_cubic[1]) if last_cubic else cur
                c2 = (ox + r.number(), oy + r.number())
                end = (ox + r.number(), oy + r.number())
                segs.append(("C",) + c1 + c2 + end)
                cur, cubic = end, c2
            elif up in ("Q", "T"):
                if up == "Q":
                    q = (ox + r.number(), oy + r.number())
                else:
                    q = (2 * cur[0] - last_quad[0], 2 * cur[1] - last_quad[1]) if last_quad else cur
                end = (ox + r.number(), oy + r.number())
                c1 = (cur[0] + TWO_THIRDS * (q[0] - cur[0]), cur[1] + TWO_THIRDS * (q[1] - cur[1]))
                c2 = (end[0] + TWO_THIRDS * (q[0] - end[0]), end[1] + TWO_THIRDS * (q[1] - end[1]))
                segs.append(("C",) + c1 + c2 + end)
                cur, quad, cubic = end, q, c2
            elif up == "A":
                rx, ry, rot = abs(r.number()), abs(r.number()), r.number()
                fa, fs = r.flag(), r.flag()
                end = (ox + r.number(), oy + r.number())
                segs.append(("A", rx, ry, rot, Decimal(fa), Decimal(fs)) + end)
                cur = end
            last_cubic, last_quad = cubic, quad
            first = False
            r.skip()
            if r.i >= len(r.s) or r.s[r.i].isalpha():
                break
            if up == "M":
                up = "L"
        if r.at_end():
            return segs
        cmd = r.command()


def fmt(value):
    q = value
    if -q.as_tuple().exponent > 6:
        q = q.quantize(Decimal("0.000001"), rounding=ROUND_HALF_EVEN)
    if q < 0:
        raise GenError(f"negative coordinate {value}: the catalog grammar has unsigned numbers only")
    text = format(q, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def serialise(segs):
    out = []
    for seg in segs:
        out.append(seg[0] + " ".join(fmt(v) for v in seg[1:]))
    return "".join(out)


def parse_transform(text):
    if text is None:
        return None
    m = re.fullmatch(r"matrix\(([^)]*)\)", text.strip())
    if m:
        values = [Decimal(v) for v in re.split(r"[\s,]+", m.group(1).strip())]
        if len(values) == 6:
            return values
    m = re.fullmatch(r"translate\(([^)]*)\)", text.strip())
    if m:
        values = [Decimal(v) for v in re.split(r"[\s,]+", m.group(1).strip())]
        if len(values) in (1, 2):
            return [Decimal(1), Decimal(0), Decimal(0), Decimal(1), values[0], values[1] if len(values) == 2 else 0]
    raise GenError(f"unsupported transform {text!r}")


def ellipse_path(cx, cy, rx, ry, sweep=0):
    # Two half arcs, as in the catalog's "circle": M2 12A10 10 0 1 0 22 12A10 10 0 1 0 2 12Z
    return [("M", cx - rx, cy), ("A", rx, ry, Decimal(0), Decimal(1), Decimal(sweep), cx + rx, cy),
            ("A", rx, ry, Decimal(0), Decimal(1), Decimal(sweep), cx - rx, cy), ("Z",)]


def element_segments(kind, attrs, where):
    a = {k: Decimal(v) for k, v in attrs.items() if k in KNOWN_ATTRS[kind] and k not in ("d", "points", "transform")}
    if kind == "path":
        return absolute_segments(attrs["d"])
    if kind == "circle":
        cx, cy, rad = a["cx"], a["cy"], a["r"]
        sweep = 0
        m = parse_transform(attrs.get("transform"))
        if m:
            ma, mb, mc, md, me, mf = m
            # Only similarity transforms keep a circle a circle.
            if ma * ma + mb * mb != mc * mc + md * md or ma * mc + mb * md != 0:
                raise GenError(f"{where}: circle transform is not a similarity")
            cx, cy = ma * cx + mc * cy + me, mb * cx + md * cy + mf
            rad = rad * (ma * ma + mb * mb).sqrt()
            sweep = 1 if ma * md - mb * mc < 0 else 0
        return ellipse_path(cx, cy, rad, rad, sweep)
    if "transform" in attrs:
        raise GenError(f"{where}: transform on <{kind}>")
    if kind == "ellipse":
        return ellipse_path(a["cx"], a["cy"], a["rx"], a["ry"])
    if kind == "line":
        return [("M", a["x1"], a["y1"]), ("L", a["x2"], a["y2"])]
    if kind in ("polyline", "polygon"):
        values = [Decimal(v) for v in re.split(r"[\s,]+", attrs["points"].strip())]
        if len(values) < 4 or len(values) % 2:
            raise GenError(f"{where}: odd point list")
        pts = list(zip(values[0::2], values[1::2]))
        segs = [("M",) + pts[0]] + [("L",) + p for p in pts[1:]]
        return segs + ([("Z",)] if kind == "polygon" else [])
    if kind == "rect":
        x, y, w, h = a.get("x", Decimal(0)), a.get("y", Decimal(0)), a["width"], a["height"]
        rx = a.get("rx", a.get("ry", Decimal(0)))
        ry = a.get("ry", rx)
        rx, ry = min(rx, w / 2), min(ry, h / 2)
        if rx == 0 or ry == 0:
            return [("M", x, y), ("H", x + w), ("V", y + h), ("H", x), ("Z",)]
        z, o = Decimal(0), Decimal(1)
        return [("M", x + rx, y), ("H", x + w - rx), ("A", rx, ry, z, z, o, x + w, y + ry),
                ("V", y + h - ry), ("A", rx, ry, z, z, o, x + w - rx, y + h), ("H", x + rx),
                ("A", rx, ry, z, z, o, x, y + h - ry), ("V", y + ry), ("A", rx, ry, z, z, o, x + rx, y), ("Z",)]
    raise GenError(f"{where}: unsupported element <{kind}>")


def convert_icon(path):
    strokes = []
    for index, (kind, attrs) in enumerate(read_elements(path)):
        where = f"{os.path.basename(path)} element {index}"
        try:
            d = serialise(element_segments(kind, attrs, where))
        except GenError as e:
            raise GenError(f"{where}: {e}") from None
        if not CATALOG_PATH_RE.match(d):
            raise GenError(f"{where}: converted path is not in the catalog grammar: {d[:60]!r}")
        cap = attrs.get("strokeLinecap", "butt")
        join = attrs.get("strokeLinejoin", "miter")
        if cap not in CAPS or join not in JOINS:
            raise GenError(f"{where}: unsupported cap or join {cap!r}/{join!r}")
        width = Decimal(attrs.get("strokeWidth", "1"))
        strokes.append((d, width, cap, join))
    if not strokes:
        raise GenError(f"{path}: no strokes")
    return strokes


# --- output ----------------------------------------------------------------------------

def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def cpp_double(value):
    text = fmt(value)
    return text if "." in text else text + ".0"


def cpp_string(text):
    if any(c in text for c in '"\\\n') or not text.isascii():
        raise GenError(f"path text needs escaping: {text[:40]!r}")
    return '"' + text + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--names", required=True)
    ap.add_argument("--placeholders", required=True)
    ap.add_argument("--package-lock", required=True)
    ap.add_argument("--package-dir", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--report", action="store_true", help="print catalog statistics")
    args = ap.parse_args()

    names = read_names(args.names)
    placeholders = read_placeholders(args.placeholders)
    unknown = set(placeholders) - set(names)
    if unknown:
        raise GenError(f"placeholders.txt names {sorted(unknown)}, which are not in the vocabulary")

    with open(args.package_lock, encoding="utf-8") as f:
        pinned = json.load(f)["packages"][f"node_modules/{PACKAGE}"]["version"]
    manifest = os.path.join(args.package_dir, "package.json")
    try:
        with open(manifest, encoding="utf-8") as f:
            installed = json.load(f)["version"]
    except FileNotFoundError:
        raise GenError(f"{PACKAGE} is not installed in {args.package_dir}; run scripts/setup") from None
    if installed != pinned:
        raise GenError(f"{PACKAGE} {installed} is installed but {pinned} is pinned; run scripts/setup")
    with open(os.path.join(args.package_dir, "LICENSE.md"), encoding="utf-8") as f:
        license_text = f.read().strip()
    if not license_text.startswith("MIT License") or "Hugeicons" not in license_text:
        raise GenError(f"{PACKAGE}: LICENSE.md is not the expected MIT notice")

    cjs = os.path.join(args.package_dir, "dist", "cjs")
    assets = []
    for name in names:
        source = os.path.join(cjs, pascal(name) + "Icon.js")
        present = os.path.isfile(source)
        if name in placeholders:
            if present:
                raise GenError(f"{name!r} is in the artwork set now; remove its placeholder")
            assets.append((name, placeholders[name], True))
        elif present:
            assets.append((name, convert_icon(source), False))
        else:
            raise GenError(f"the artwork set lacks {name!r}: add a placeholder to placeholders.txt")

    os.makedirs(os.path.join(args.out, "design", "icons"), exist_ok=True)
    inc = ["// Generated by generate_icon_catalog.py from icon-names.txt. Do not edit.\n"]
    inc += [f'ZELM_ICON({identifier(n)}, "{n}")\n' for n in names]
    write_if_changed(os.path.join(args.out, "design", "icons", "ZelmIconNames.inc"), "".join(inc))

    out = []
    out.append("// Generated by generate_icon_catalog.py. Do not edit.\n")
    out.append(f"// Artwork: {PACKAGE} {pinned}, converted to the catalog's path grammar.\n")
    out.append("// Placeholders (names the set lacks): "
               + (", ".join(n for n, _, p in assets if p) or "none") + ".\n")
    out.append("/*\n" + license_text.replace("*/", "* /") + "\n*/\n\n")
    out.append('#include "design/icons/IconCatalog.h"\n\n#include <iterator>\n\nnamespace zelm {\nnamespace {\n\n')
    for name, strokes, _ in assets:
        out.append(f"constexpr IconPath paths_{identifier(name)}[] = {{\n")
        for d, width, cap, join in strokes:
            out.append(f"    {{{cpp_string(d)}, {cpp_double(width)}, {CAPS[cap]}, {JOINS[join]}}},\n")
        out.append("};\n")
    out.append("\nconstexpr IconAsset assets[] = {\n")
    for name, _, _ in assets:
        out.append(f"    IconAsset{{paths_{identifier(name)}}},\n")
    out.append("};\n")
    out.append("static_assert(std::size(assets) == ZelmIconName::caseCount);\n\n")
    out.append(f'constexpr char licenseNotice[] = R"zelm(Icon artwork: {PACKAGE} {pinned}\n\n{license_text}\n)zelm";\n\n')
    out.append("} // namespace\n\n")
    out.append("const IconAsset &IconCatalog::asset(ZelmIconName name) noexcept\n{\n"
               "    return assets[name.index()];\n}\n\n")
    out.append("std::string_view IconCatalog::artworkLicense() noexcept\n{\n    return licenseNotice;\n}\n\n")
    out.append("} // namespace zelm\n")
    write_if_changed(os.path.join(args.out, "IconCatalogData.cpp"), "".join(out))

    if args.report:
        from collections import Counter
        paths = [s for _, strokes, _ in assets for s in strokes]
        print(f"assets {len(assets)}, paths {len(paths)}, characters {sum(len(s[0]) for s in paths)}")
        print("paths per icon", sorted(Counter(len(st) for _, st, _ in assets).items()))
        print("cap/join", Counter((s[2], s[3]) for s in paths).most_common())
        print("stroke widths", Counter(fmt(s[1]) for s in paths).most_common())
        print("wide strokes", [n for n, st, _ in assets if any(s[1] != Decimal("1.5") for s in st)])
        print("most paths", max(assets, key=lambda a: len(a[1]))[0], max(len(a[1]) for a in assets))
        print("placeholders", [n for n, _, p in assets if p])
        print("multi-subpath paths", sum(1 for s in paths if s[0].count("M") > 1))
        print("max value", max(Decimal(v) for s in paths for v in re.findall(NUM, s[0])))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GenError as error:
        print(f"generate_icon_catalog: error: {error}", file=sys.stderr)
        sys.exit(1)
