#!/usr/bin/env python3
"""Generates the typed backend records, string enumerations and the typed
calls of every backend function from schema.json.

Usage:
  generate_api.py SCHEMA --list            print the files it would write
  generate_api.py SCHEMA --out DIR         write them under DIR

Every type name is re-derived from what the type belongs to; a name that the
naming rules do not give fails the generation, so the schema cannot drift
from the rules silently. Method names are derived from function paths only.

A schema of other records (the device tools' readers) starts with an
"output" object that overrides OUTPUT_DEFAULTS: the namespace, where headers
and sources go, the key order and the member decoding of the coding, and
extra members. Its types say what they are ("about") instead of an owner, and a
field may carry a third element: {"member": C++ name, "default": C++
initialiser}.
"""
import argparse
import json
import os
import re
import sys
import textwrap

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq
""".split())
# Predefined by compilers in GNU modes or by common headers; never usable as
# plain identifiers in every build.
PREDEFINED_MACROS = {"linux", "unix", "i386", "errno", "assert", "NULL", "EOF", "major", "minor",
                     "TRUE", "FALSE", "stdin", "stdout", "stderr", "signals", "slots", "emit",
                     "foreach", "forever", "decode", "encode", "typeName", "encodeArgument"}


# What a schema without an "output" object (the backend's) gets.
OUTPUT_DEFAULTS = {
    # The C++ namespace of every generated type.
    "namespace": "zelm::api",
    # Headers go to HEADERS/<folder of the type>/Name.h.
    "headers": "backend/api",
    # Record sources: SOURCES0.cpp ... SOURCES<chunks-1>.cpp.
    "sources": "ApiRecords",
    # The type registry and the typed calls of the function list.
    "registry": True,
    "calls": True,
    # "declared": members are written in declaration order; "sorted": by key,
    # as a sorted JSON object writes them.
    "keyOrder": "declared",
    # A header of further coding the records use (included after core's).
    "support": "",
    # The namespace whose decodeRequired and decodeOptional read the members.
    "memberCoding": "coding",
    # What an object is called in a type mismatch; the record's name when empty.
    "objectName": "",
    # toJson(), toJsonValue() and fromJsonValue() besides encode and decode.
    "jsonValue": False,
    # A defaulted operator==.
    "equality": False,
}

OUTPUT = dict(OUTPUT_DEFAULTS)


def header_path(t):
    folder = t.get("folder")
    return "%s/%s%s.h" % (OUTPUT["headers"], folder + "/" if folder else "", t["name"])


def qualified(name):
    return "%s::%s" % (OUTPUT["namespace"], name)


def cpp_ident(name):
    """The C++ identifier for a field or case; the wire name never changes."""
    if name in CPP_KEYWORDS or name in PREDEFINED_MACROS:
        return name + "_"
    return name


def upper_first(s):
    return s[:1].upper() + s[1:]


def module_prefix(function):
    module = function.split(":", 1)[0]
    return "".join(upper_first(seg) for seg in re.split(r"[/_]", module) if seg)


def function_name(function):
    return function.split(":", 1)[1]


def result_words(fn):
    pieces = re.split(r"(?<=[a-z])(?=[A-Z])", fn)
    return "".join(p[:1].upper() + p[1:].lower() for p in pieces if p)


def pascal_field(name):
    if "_" in name:
        return "".join(upper_first(p) for p in name.split("_") if p)
    return upper_first(name)


def case_name(raw):
    pieces = [p for p in re.split(r"[_-]", raw) if p != ""]
    if len(pieces) <= 1:
        return raw.lower()
    return pieces[0].lower() + "".join(p.lower()[:1].upper() + p.lower()[1:] for p in pieces[1:])


def expected_name(owner, is_array_of_records_hint=None):
    kind = owner["kind"]
    if kind in ("result", "resultItem"):
        base = module_prefix(owner["function"]) + result_words(function_name(owner["function"])) + "Result"
        return base + ("Item" if kind == "resultItem" else "")
    if kind in ("argument", "argumentItem"):
        base = (module_prefix(owner["function"]) + upper_first(function_name(owner["function"])) +
                upper_first(owner["name"]))
        return base + ("Item" if kind == "argumentItem" else "")
    if kind in ("field", "fieldItem"):
        base = owner["parent"] + pascal_field(owner["name"])
        return base + ("Item" if kind == "fieldItem" else "")
    raise ValueError("unknown owner kind %r" % kind)


def describe_owner(owner):
    kind = owner["kind"]
    if kind == "result":
        return 'result of "%s"' % owner["function"]
    if kind == "resultItem":
        return 'element of the result of "%s"' % owner["function"]
    if kind == "argument":
        return 'argument %s of "%s"' % (owner["name"], owner["function"])
    if kind == "argumentItem":
        return 'element of argument %s of "%s"' % (owner["name"], owner["function"])
    if kind == "field":
        return "field %s of %s" % (owner["name"], owner["parent"])
    return "element of field %s of %s" % (owner["name"], owner["parent"])


def describe_type(t):
    return describe_owner(t["owner"]) if "owner" in t else t["about"]


def type_comment(t):
    """What the type is, as comment lines; an owner's description stays on one line."""
    if "owner" in t:
        return "// %s\n" % describe_owner(t["owner"])
    return "".join("// %s\n" % line for line in textwrap.wrap(t["about"], 100))


class Type:
    def __init__(self, text, known):
        self.text = text
        t = text.strip()
        self.optional = t.endswith("?")
        if self.optional:
            t = t[:-1].strip()
        self.inner = t
        self.deps = set()
        self.cpp = self._cpp(t, known)

    def _cpp(self, t, known):
        if t.startswith("[") and t.endswith("]"):
            body = t[1:-1].strip()
            if body.startswith("String:"):
                if body.split(":", 1)[1].strip() != "AnyCodable":
                    raise ValueError("unsupported dictionary type %r" % self.text)
                return "AnyCodable::Object"
            return "std::vector<%s>" % self._cpp(body, known)
        if t == "String":
            return "std::string"
        if t == "Bool":
            return "bool"
        if t == "Int":
            return "std::int64_t"
        if t == "Double":
            return "double"
        if t == "AnyCodable":
            return "AnyCodable"
        if t in known:
            self.deps.add(t)
            return t
        raise ValueError("unknown type %r" % self.text)


def load(schema_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    unknown = set(schema.get("output", {})) - set(OUTPUT_DEFAULTS)
    if unknown:
        sys.exit("unknown output settings: %s" % ", ".join(sorted(unknown)))
    OUTPUT.update(schema.get("output", {}))
    enums = schema["enums"]
    records = schema["records"]
    names = [e["name"] for e in enums] + [r["name"] for r in records]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        sys.exit("duplicate type names: %s" % ", ".join(dupes))
    known = set(names)
    errors = []
    for t in enums + records:
        if "owner" not in t and "output" in schema:
            # Named as written; what it is goes into its header.
            if not t.get("about"):
                errors.append("%s: neither an owner nor what it is (\"about\")" % t["name"])
            continue
        exp = expected_name(t["owner"])
        if exp != t["name"]:
            errors.append("%s: the naming rules give %s (%s)" % (t["name"], exp, describe_owner(t["owner"])))
    for e in enums:
        raws = [c[1] for c in e["cases"]]
        if len(set(raws)) != len(raws):
            errors.append("%s: duplicate raw values" % e["name"])
        for cname, raw in e["cases"]:
            if case_name(raw) != cname:
                errors.append("%s: case %s for %r, the rules give %s" % (e["name"], cname, raw, case_name(raw)))
    for r in records:
        r["types"] = []
        r["members"] = []
        r["defaults"] = []
        for field in r["fields"]:
            fname, ftext = field[0], field[1]
            extra = field[2] if len(field) > 2 else {}
            if len(field) > 3 or not isinstance(extra, dict) or set(extra) - {"member", "default"}:
                errors.append("%s.%s: malformed field %r" % (r["name"], fname, field))
                extra = {}
            member = extra.get("member", cpp_ident(fname))
            if not IDENT_RE.match(member) or cpp_ident(member) != member:
                errors.append("%s.%s: %r cannot be a member name" % (r["name"], fname, member))
            r["members"].append(member)
            r["defaults"].append(extra.get("default"))
            try:
                r["types"].append(Type(ftext, known))
            except ValueError as exc:
                errors.append("%s.%s: %s" % (r["name"], fname, exc))
        if len(set(r["members"])) != len(r["members"]):
            errors.append("%s: a member name twice" % r["name"])
    functions = load_functions(schema.get("functions", []), enums, records, errors)
    if errors:
        sys.exit("schema errors:\n  " + "\n  ".join(errors))
    return enums, records, functions


def outputs(enums, records, chunks):
    files = [header_path(t) for t in enums + records]
    if OUTPUT["calls"]:
        files += ["backend/api/ConvexCalls.h"]
    # The registries are for tests only; they live apart so the app cannot include them.
    if OUTPUT["registry"]:
        files += ["registry/backend/api/ApiTypes.h", "registry/ApiTypes.cpp"]
    if OUTPUT["calls"] and OUTPUT["registry"]:
        files += ["registry/backend/api/ApiFunctions.h"]
        files += ["registry/ApiFunctions%d.cpp" % i for i in range(CALL_CHUNKS)]
    files += ["%s%d.cpp" % (OUTPUT["sources"], i) for i in range(chunks)]
    if OUTPUT["calls"]:
        files += ["ApiCalls%d.cpp" % i for i in range(CALL_CHUNKS)]
    return files


HEADER_NOTE = "// Generated from schema.json by generate_api.py. Do not edit.\n"


def cpp_string(s):
    return json.dumps(s, ensure_ascii=False)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return  # keep the timestamp: nothing to rebuild
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def enum_header(e):
    n = e["name"]
    idents = [cpp_ident(c[0]) for c in e["cases"]]
    raws = ", ".join(cpp_string(c[1]) for c in e["cases"])
    return (HEADER_NOTE + "#pragma once\n\n#include \"core/json/Codec.h\"\n\n#include <array>\n#include <cstdint>\n"
            "#include <string_view>\n\nnamespace %s {\n\n" % OUTPUT["namespace"] +
            type_comment(e) +
            "enum class %s : std::uint8_t { %s };\n\n" % (n, ", ".join(idents)) +
            "} // namespace %s\n\n" % OUTPUT["namespace"] +
            "template <>\nstruct zelm::coding::EnumTraits<%s> {\n" % qualified(n) +
            "    static constexpr std::string_view name = %s;\n" % cpp_string(n) +
            "    static constexpr std::array<std::string_view, %d> rawValues{%s};\n};\n\n" % (len(idents), raws) +
            "namespace %s {\ninline std::string_view rawValue(%s value) { return coding::rawValue(value); }\n} // namespace %s\n" % (
                OUTPUT["namespace"], n, OUTPUT["namespace"]))


def record_header(r, types_by_name):
    n = r["name"]
    deps = sorted(set().union(*[t.deps for t in r["types"]])) if r["types"] else []
    out = [HEADER_NOTE, "#pragma once\n\n#include \"core/json/Codec.h\"\n"]
    if OUTPUT["support"]:
        out.append("#include \"%s\"\n" % OUTPUT["support"])
    for d in deps:
        out.append("#include \"%s\"\n" % header_path(types_by_name[d]))
    if any(t.cpp == "std::int64_t" or "<std::int64_t>" in t.cpp for t in r["types"]):
        out.append("\n#include <cstdint>")
    out.append("\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n\n")
    out.append("namespace %s {\n\n%sstruct %s {\n" % (OUTPUT["namespace"], type_comment(r), n))
    for member, default, t in zip(r["members"], r["defaults"], r["types"]):
        cpp = "std::optional<%s>" % t.cpp if t.optional else t.cpp
        out.append("    %s %s%s;\n" % (cpp, member, "" if default is None else " = " + default))
    if r["fields"]:
        out.append("\n")
    out.append("    static constexpr std::string_view typeName = %s;\n" % cpp_string(n))
    out.append("    static %s decode(const AnyCodable &value, coding::Path &path);\n" % n)
    out.append("    // Moves strings and dynamic values out of a tree the caller gives up.\n")
    out.append("    static %s decode(AnyCodable &&value, coding::Path &path);\n" % n)
    out.append("    void encode(JsonWriter &writer, coding::Path &path) const;\n")
    if OUTPUT["calls"]:
        out.append("    std::string encodeArgument() const { return coding::encodeArgument(*this); }\n")
    if OUTPUT["jsonValue"]:
        out.append("\n    // The compact JSON text, and that text read back as a value.\n")
        out.append("    std::string toJson() const { return coding::encodeJson(*this); }\n")
        out.append("    AnyCodable toJsonValue() const { return AnyCodable::fromJson(toJson()); }\n")
        out.append("    static %s fromJsonValue(const AnyCodable &value, coding::Path &path) { return decode(value, path); }\n" % n)
    if OUTPUT["equality"]:
        out.append("\n    bool operator==(const %s &) const = default;\n" % n)
    out.append("};\n\n} // namespace %s\n" % OUTPUT["namespace"])
    return "".join(out)


def record_impl(r):
    n = r["name"]
    out = []
    out.append("template <coding::DecodeSource A>\nstatic %s decode%s(coding::SourceValue<A> &value, coding::Path &path)\n{\n" % (n, n))
    object_name = cpp_string(OUTPUT["objectName"]) if OUTPUT["objectName"] else "%s::typeName" % n
    members = OUTPUT["memberCoding"]
    if r["fields"]:
        out.append("    auto &object = coding::expectObject(value, path, %s);\n" % object_name)
        out.append("    // Braced initialisation runs in order: fields decode in declaration order.\n")
        out.append("    return %s{\n" % n)
        for fname, t in zip([f[0] for f in r["fields"]], r["types"]):
            fn = "decodeOptional" if t.optional else "decodeRequired"
            out.append("        %s::%s<%s, A>(object, %s, path),\n" % (members, fn, t.cpp, cpp_string(fname)))
        out.append("    };\n}\n\n")
    else:
        out.append("    coding::expectObject(value, path, %s);\n    return %s{};\n}\n\n" % (object_name, n))
    out.append("%s %s::decode(const AnyCodable &value, coding::Path &path)\n{\n    return decode%s<const AnyCodable &>(value, path);\n}\n\n" % (n, n, n))
    out.append("%s %s::decode(AnyCodable &&value, coding::Path &path)\n{\n    return decode%s<AnyCodable>(value, path);\n}\n\n" % (n, n, n))
    out.append("void %s::encode(JsonWriter &writer, coding::Path &path) const\n{\n" % n)
    out.append("    writer.beginObject();\n")
    members = list(zip([f[0] for f in r["fields"]], r["members"]))
    if OUTPUT["keyOrder"] == "sorted":
        members.sort(key=lambda m: m[0].encode("utf-8"))
    for fname, member in members:
        out.append("    coding::encodeMember(writer, %s, %s, path);\n" % (cpp_string(fname), member))
    if not r["fields"]:
        out.append("    (void)path;\n")
    out.append("    writer.endObject();\n}\n\n")
    return "".join(out)


def sample_value(t_inner, enums_by_name, records_by_name, full, depth=0):
    """A deterministic example value of a schema type, as JSON text."""
    if t_inner.startswith("[") and t_inner.endswith("]"):
        body = t_inner[1:-1].strip()
        if body.startswith("String:"):
            return '{"k":[1,"x",null]}'
        return "[" + sample_value(body, enums_by_name, records_by_name, full, depth + 1) + "]"
    if t_inner == "String":
        return "\"a\\/b \u00e9\""
    if t_inner == "Bool":
        return "true"
    if t_inner == "Int":
        return "3"
    if t_inner == "Double":
        return "2.5"
    if t_inner == "AnyCodable":
        return '{"a":[1,2.5,"s",true,null]}'
    if t_inner in enums_by_name:
        return json.dumps(enums_by_name[t_inner]["cases"][-1][1])
    return sample_record(records_by_name[t_inner], enums_by_name, records_by_name, full, depth + 1)


def sample_record(r, enums_by_name, records_by_name, full, depth=0):
    parts = []
    for fname, t in zip([f[0] for f in r["fields"]], r["types"]):
        if t.optional and not full:
            continue
        parts.append(json.dumps(fname) + ":" + sample_value(t.inner, enums_by_name, records_by_name, full, depth))
    return "{" + ",".join(parts) + "}"


def registry(enums, records):
    h = (HEADER_NOTE + "#pragma once\n\n#include \"core/json/AnyCodable.h\"\n\n#include <span>\n#include <string>\n"
         "#include <string_view>\n#include <vector>\n\nnamespace zelm::api {\n\n"
         "struct GeneratedTypeInfo {\n"
         "    std::string_view name;\n"
         "    bool isEnum;\n"
         "    std::string_view owner;\n"
         "    // Field names of a record, raw values of an enumeration, in order.\n"
         "    std::vector<std::string_view> members;\n"
         "    // Records: example JSON with every field, and with the required ones only.\n"
         "    std::string_view fullSample;\n"
         "    std::string_view requiredSample;\n"
         "    // Whether each member (in order) is optional.\n"
         "    std::vector<bool> optional;\n"
         "    // Decodes `value` as this type and encodes it again.\n"
         "    std::string (*roundTrip)(const AnyCodable &value);\n"
         "};\n\n"
         "// Every generated enumeration, then every record, in schema order.\n"
         "const std::vector<GeneratedTypeInfo> &generatedTypes();\n"
         "const GeneratedTypeInfo *findGeneratedType(std::string_view name);\n\n"
         "} // namespace zelm::api\n")
    c = [HEADER_NOTE, "#include \"backend/api/ApiTypes.h\"\n\n"]
    for t in enums + records:
        c.append("#include \"backend/api/%s.h\"\n" % t["name"])
    c.append("\nnamespace zelm::api {\n\nnamespace {\ntemplate <class T>\nstd::string roundTrip(const AnyCodable &value)\n{\n"
             "    return coding::encodeJson(coding::decodeValue<T>(value));\n}\n} // namespace\n\n")
    c.append("const std::vector<GeneratedTypeInfo> &generatedTypes()\n{\n    static const std::vector<GeneratedTypeInfo> types{\n")
    enums_by_name = {e["name"]: e for e in enums}
    records_by_name = {r["name"]: r for r in records}
    for e in enums:
        members = ", ".join(cpp_string(x[1]) for x in e["cases"])
        c.append("        {%s, true, %s, {%s}, {}, {}, {}, &roundTrip<%s>},\n" % (cpp_string(e["name"]), cpp_string(describe_owner(e["owner"])), members, e["name"]))
    for r in records:
        members = ", ".join(cpp_string(x[0]) for x in r["fields"])
        full = sample_record(r, enums_by_name, records_by_name, True)
        required = sample_record(r, enums_by_name, records_by_name, False)
        optional = ", ".join("true" if t.optional else "false" for t in r["types"])
        c.append("        {%s, false, %s, {%s}, %s, %s, {%s}, &roundTrip<%s>},\n" % (
            cpp_string(r["name"]), cpp_string(describe_owner(r["owner"])), members, cpp_string(full),
            cpp_string(required), optional, r["name"]))
    c.append("    };\n    return types;\n}\n\n")
    c.append("const GeneratedTypeInfo *findGeneratedType(std::string_view name)\n{\n"
             "    for (const auto &t : generatedTypes()) {\n        if (t.name == name)\n            return &t;\n    }\n"
             "    return nullptr;\n}\n\n} // namespace zelm::api\n")
    return h, "".join(c)


# ---------------------------------------------------------------------------
# Typed calls: one method per backend function.

CALL_CHUNKS = 2
KINDS = ("query", "mutation", "action")
PRIMITIVE_CALL_TYPES = {"String": ("string", "std::string"), "Bool": ("bool", "bool"),
                        "Double": ("double", "double"), "AnyCodable": ("any", "AnyCodable")}
PATH_RE = re.compile(r"^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*:[A-Za-z][A-Za-z0-9_]*$")
IDENT_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Names the generated definitions use for themselves.
RESERVED_PARAMETERS = {"object", "calls", "zelm", "realtime", "api", "std"}


def method_name(path):
    """Split the module path at "/" and "_": the first piece in lower case,
    every further piece capitalised with the rest in lower case, then the
    function name with its first letter in upper case."""
    module, function = path.split(":", 1)
    pieces = [p for p in re.split(r"[/_]", module) if p]
    return (pieces[0].lower() + "".join(p[:1].upper() + p[1:].lower() for p in pieces[1:]) +
            upper_first(function))


class CallType:
    """A parameter or result type of a backend function."""

    def __init__(self, text, enums_by_name, records_by_name, optional_allowed=True):
        t = text.strip()
        self.text = t
        self.optional = t.endswith("?")
        if self.optional:
            if not optional_allowed:
                raise ValueError("an optional inside %r" % text)
            t = t[:-1].strip()
        self.inner = t
        self.deps = set()
        self.element = None
        if t.startswith("[") and t.endswith("]"):
            body = t[1:-1].strip()
            if body.startswith("String:"):
                value = body.split(":", 1)[1].strip()
                if value == "AnyCodable":
                    self.category, self.cpp = "anyMap", "AnyCodable::Object"
                elif value == "String":
                    self.category, self.cpp = "stringMap", "std::map<std::string, std::string>"
                else:
                    raise ValueError("unsupported dictionary type %r" % text)
            else:
                self.element = CallType(body, enums_by_name, records_by_name, optional_allowed=False)
                if self.element.element is not None or self.element.category.endswith("Map"):
                    raise ValueError("nested collection %r" % text)
                self.category = self.element.category + "Array"
                self.cpp = "std::vector<%s>" % self.element.cpp
                self.deps |= self.element.deps
        elif t in PRIMITIVE_CALL_TYPES:
            self.category, self.cpp = PRIMITIVE_CALL_TYPES[t]
        elif t in enums_by_name:
            self.category, self.cpp = "enum", t
            self.deps.add(t)
        elif t in records_by_name:
            self.category, self.cpp = "record", t
            self.deps.add(t)
        else:
            raise ValueError("unknown type %r" % text)

    def result_cpp(self):
        return "std::optional<%s>" % self.cpp if self.optional else self.cpp


ARGUMENT_CATEGORIES = {"string", "double", "bool", "any", "enum", "record", "stringArray", "anyArray",
                       "recordArray", "anyMap", "stringMap"}


def load_functions(entries, enums, records, errors):
    enums_by_name = {e["name"]: e for e in enums}
    records_by_name = {r["name"]: r for r in records}
    functions = []
    paths, methods = set(), set()
    for entry in entries:
        path = entry.get("path", "")
        where = '"%s"' % path
        if not PATH_RE.match(path):
            errors.append("%s: not a function path" % where)
            continue
        if path in paths:
            errors.append("%s: listed twice" % where)
        paths.add(path)
        f = {"path": path, "kind": entry.get("kind"), "method": method_name(path), "arguments": [], "result": None}
        if f["kind"] not in KINDS:
            errors.append("%s: unknown kind %r" % (where, f["kind"]))
        if f["method"] in methods:
            errors.append("%s: method %s twice" % (where, f["method"]))
        methods.add(f["method"])
        names = set()
        for arg in entry.get("arguments", []):
            if len(arg) not in (2, 3) or (len(arg) == 3 and arg[2] != "secret"):
                errors.append("%s: malformed argument %r" % (where, arg))
                continue
            name = arg[0]
            if not IDENT_RE.match(name) or cpp_ident(name) != name or name in RESERVED_PARAMETERS:
                errors.append("%s: argument %r cannot be a parameter name" % (where, name))
            if name in names:
                errors.append("%s: argument %s twice" % (where, name))
            names.add(name)
            try:
                t = CallType(arg[1], enums_by_name, records_by_name)
            except ValueError as exc:
                errors.append("%s.%s: %s" % (where, name, exc))
                continue
            if t.category not in ARGUMENT_CATEGORIES:
                errors.append("%s.%s: %s cannot be an argument" % (where, name, t.text))
            # A query's stream cannot fail when it is made; encoding a record could.
            if f["kind"] == "query" and t.category in ("record", "recordArray"):
                errors.append("%s.%s: a query cannot take a record" % (where, name))
            f["arguments"].append({"name": name, "type": t, "secret": len(arg) == 3})
        if entry.get("result") is not None:
            try:
                f["result"] = CallType(entry["result"], enums_by_name, records_by_name)
                if f["result"].category == "stringMap":
                    errors.append("%s: unsupported result %s" % (where, entry["result"]))
            except ValueError as exc:
                errors.append("%s result: %s" % (where, exc))
        functions.append(f)
    # Every generated type that belongs to an argument or a result must be
    # that argument's or result's type in the function list.
    by_path = {f["path"]: f for f in functions}
    if functions:
        for t in enums + records:
            owner = t["owner"]
            if owner["kind"] not in ("argument", "argumentItem", "result", "resultItem"):
                continue
            f = by_path.get(owner["function"])
            if f is None:
                errors.append("%s: its function %s is not in the function list" % (t["name"], owner["function"]))
                continue
            if owner["kind"].startswith("argument"):
                ts = [a["type"] for a in f["arguments"] if a["name"] == owner["name"]]
            else:
                ts = [f["result"]] if f["result"] else []
            used = ts[0] if ts else None
            if used is not None and owner["kind"].endswith("Item"):
                used = used.element
            if used is None or used.inner != t["name"]:
                errors.append("%s: not the type of the %s it belongs to" % (t["name"], describe_owner(owner)))
    return functions


def function_deps(f):
    deps = set()
    for a in f["arguments"]:
        deps |= a["type"].deps
    if f["result"]:
        deps |= f["result"].deps
    return deps


def method_return(f):
    if f["kind"] == "query":
        return "realtime::LiveResultStream<%s>" % f["result"].result_cpp()
    return "QCoro::Task<%s>" % (f["result"].result_cpp() if f["result"] else "void")


def parameter_type(t):
    return "std::optional<%s>" % t.cpp if t.optional else t.cpp


def method_params(f, with_default):
    """One parameter per argument, in the function's order; optional ones
    after the last required one default to absent."""
    params = ["%s %s" % (parameter_type(a["type"]), a["name"]) for a in f["arguments"]]
    if with_default:
        for i in range(len(params) - 1, -1, -1):
            if not f["arguments"][i]["type"].optional:
                break
            params[i] += " = std::nullopt"
    return ", ".join(params)


def argument_value(t, expr):
    """C++ expression placing the rvalue `expr` of type t into the argument object."""
    c = t.category
    if c in ("string", "double", "bool", "any", "anyArray", "anyMap", "stringArray"):
        return "AnyCodable(%s)" % expr
    if c == "enum":
        return "calls::enumValue(%s)" % expr
    if c == "record":
        return "calls::recordValue(%s)" % expr
    if c == "recordArray":
        return "calls::recordArray(%s)" % expr
    if c == "stringMap":
        return "calls::stringMap(%s)" % expr
    raise ValueError(c)


def describe_function(f):
    return '%s "%s"' % (f["kind"], f["path"])


def calls_header(functions):
    deps = sorted(set().union(*[function_deps(f) for f in functions])) if functions else []
    out = [HEADER_NOTE, "#pragma once\n\n"
           "#include \"backend/realtime/LiveResultStream.h\"\n#include \"core/json/AnyCodable.h\"\n\n"]
    for d in deps:
        out.append("#include \"backend/api/%s.h\"\n" % d)
    out.append("\n#include <QCoro/QCoroTask>\n\n#include <map>\n#include <optional>\n#include <string>\n"
               "#include <vector>\n\nnamespace zelm::realtime {\nclass ConvexClient;\n}\n\n"
               "namespace zelm::api {\n\n")
    out.append(
        "// One typed call per backend function, on every backend client. The\n"
        "// parameters are the function's arguments in its order, named by their keys;\n"
        "// an optional one that is absent is not sent.\n"
        "//\n"
        "// A query returns its live result stream at once, on the calling thread. A\n"
        "// mutation or action runs on the main thread, from whatever thread it is\n"
        "// called, and its result or failure comes back there; an answer that does\n"
        "// not decode fails with its coding::DecodingError, unchanged. The backend\n"
        "// has carried such a call out: callers never send it again on their own.\n"
        "// Failures carry no value of a credential argument.\n"
        "//\n"
        "// GCC 12 miscompiles an aggregate temporary inside a co_await expression (it\n"
        "// is copied bit by bit): build record arguments before the co_await.\n"
        "class ConvexCalls {\npublic:\n")
    for f in functions:
        out.append("    // %s\n    %s %s(%s);\n" % (describe_function(f), method_return(f), f["method"],
                                                     method_params(f, True)))
    out.append("\nprivate:\n    friend class realtime::ConvexClient;\n"
               "    // Only the backend client is one: client() relies on it.\n"
               "    ConvexCalls() = default;\n"
               "    realtime::ConvexClient &client();\n};\n\n} // namespace zelm::api\n")
    return "".join(out)


def call_definition(f):
    out = ["%s ConvexCalls::%s(%s)\n{\n" % (method_return(f), f["method"], method_params(f, False))]
    secrets = [a["name"] for a in f["arguments"] if a["secret"]]
    secret_arg = (", {%s}" % ", ".join(cpp_string(s) for s in secrets)) if secrets else ""
    result = f["result"].result_cpp() if f["result"] else "void"
    if f["arguments"]:
        # A record is encoded here already; one that cannot be fails the call.
        encodes = any(a["type"].category in ("record", "recordArray") for a in f["arguments"])
        indent = "        " if encodes else "    "
        out.append("    AnyCodable::Object object;\n")
        if encodes:
            out.append("    try {\n")
        for a in f["arguments"]:
            key = cpp_string(a["name"])
            if a["type"].optional:
                out.append("%sif (%s)\n%s    calls::put(object, %s, %s);\n" % (
                    indent, a["name"], indent, key, argument_value(a["type"], "std::move(*%s)" % a["name"])))
            else:
                out.append("%scalls::put(object, %s, %s);\n" % (
                    indent, key, argument_value(a["type"], "std::move(%s)" % a["name"])))
        if encodes:
            out.append("    } catch (const coding::EncodingError &) {\n"
                       "        return calls::failedCall<%s>(std::current_exception());\n    }\n" % result)
        object_expr = "std::move(object)"
    else:
        object_expr = "std::nullopt" if f["kind"] == "query" else "AnyCodable::Object{}"
    path = cpp_string(f["path"])
    # this->: an argument may be named "client".
    if f["kind"] == "query":
        out.append("    return calls::openQuery<%s>(this->client(), %s, %s%s);\n" % (
            f["result"].result_cpp(), path, object_expr, secret_arg))
    else:
        kind = "Mutation" if f["kind"] == "mutation" else "Action"
        out.append("    return calls::runCall<%s>(this->client(), calls::CallKind::%s, %s, %s%s);\n" % (
            result, kind, path, object_expr, secret_arg))
    out.append("}\n\n")
    return "".join(out)


def chunked(items, n):
    per = (len(items) + n - 1) // n if items else 0
    return [items[i * per:(i + 1) * per] for i in range(n)]


def calls_source(part, first):
    out = [HEADER_NOTE, "#include \"backend/api/ConvexCalls.h\"\n#include \"backend/api/TypedCallSupport.h\"\n\n"
           "namespace zelm::api {\n\n"]
    if first:
        out.append("realtime::ConvexClient &ConvexCalls::client()\n{\n"
                   "    return static_cast<realtime::ConvexClient &>(*this);\n}\n\n")
    out.extend(call_definition(f) for f in part)
    out.append("} // namespace zelm::api\n")
    return "".join(out)


# Probe values: what the tests call every method with. The tests compute the
# argument object each call must send from the function list on their own.
#   RequiredRich: required arguments only, "rich" values.
#   AllEdge:      every argument, with false, 0, explicit null and empty collections.
#   AllRich:      every argument, "rich" values.

def probe_value(t, i):
    c = t.category
    simple = {"string": "string", "double": "number", "bool": "flag", "any": "any", "stringArray": "strings",
              "anyArray": "anyArray", "anyMap": "anyMap", "stringMap": "stringMap"}
    if c in simple:
        return "v.%s(%d)" % (simple[c], i)
    if c == "enum":
        return "v.enumValue<%s>(%d)" % (t.inner, i)
    if c == "record":
        return "v.record<%s>(%d)" % (t.inner, i)
    if c == "recordArray":
        return "v.records<%s>(%d)" % (t.element.inner, i)
    raise ValueError(c)


def probe_call(f):
    parts = []
    for i, a in enumerate(f["arguments"]):
        value = probe_value(a["type"], i)
        parts.append("v.optional(%d, %s)" % (i, value) if a["type"].optional else value)
    return "client.%s(%s)" % (f["method"], ", ".join(parts))


FUNCTIONS_REGISTRY_HEADER = HEADER_NOTE + """#pragma once

#include "backend/realtime/ConvexClient.h"
#include "core/json/Codec.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelm::api {

struct GeneratedArgumentInfo {
    std::string_view name;
    // As written in the function list, "?" included.
    std::string_view type;
    bool optional;
    bool secret;
};

enum class ProbeMode { RequiredRich, AllEdge, AllRich };

// How one probing call went: every decoded answer, encoded again as JSON
// ("null" for nothing), and the failure that ended it.
struct CallProbe {
    bool finished = false;
    std::vector<std::string> values;
    std::exception_ptr error;
    realtime::Subscription subscription;
};

class ProbeValues;

struct GeneratedFunctionInfo {
    std::string_view path;
    std::string_view kind;
    // The typed call's name, as the probe calls it.
    std::string_view method;
    std::span<const GeneratedArgumentInfo> arguments;
    // As written in the function list; empty for a function without result.
    std::string_view result;
    // Calls the typed method on `client` with the values of `mode`; a query's
    // stream is subscribed to at once.
    std::shared_ptr<CallProbe> (*call)(realtime::ConvexClient &client, const ProbeValues &values);

    std::shared_ptr<CallProbe> probe(realtime::ConvexClient &client, ProbeMode mode) const;
};

// Every backend function, in the order of the function list.
std::span<const GeneratedFunctionInfo> generatedFunctions();
const GeneratedFunctionInfo *findGeneratedFunction(std::string_view path);

// The values a probe passes: argument i of the function, "rich" or "edge"
// as the mode says; optional arguments are absent in RequiredRich.
class ProbeValues {
public:
    ProbeValues(const GeneratedFunctionInfo &function, ProbeMode mode) : m_function(function), m_mode(mode) {}

    template <class T>
    std::optional<T> optional(int, T value) const
    {
        if (m_mode == ProbeMode::RequiredRich)
            return std::nullopt;
        return value;
    }

    std::string string(int i) const;
    double number(int i) const;
    bool flag(int i) const;
    AnyCodable any(int i) const;
    std::vector<std::string> strings(int i) const;
    AnyCodable::Array anyArray(int i) const;
    AnyCodable::Object anyMap(int i) const;
    std::map<std::string, std::string> stringMap(int i) const;

    template <class E>
    E enumValue(int) const
    {
        return static_cast<E>(rich() ? coding::EnumTraits<E>::rawValues.size() - 1 : 0);
    }
    template <class R>
    R record(int, bool full = true) const
    {
        return coding::decodeJson<R>(recordSample(R::typeName, full && rich()));
    }
    template <class R>
    std::vector<R> records(int i) const
    {
        if (!rich())
            return {};
        return {record<R>(i, true), record<R>(i, false)};
    }

private:
    bool rich() const { return m_mode != ProbeMode::AllEdge; }
    // The example JSON of a generated record: every field, or the required ones.
    static std::string_view recordSample(std::string_view record, bool full);

    const GeneratedFunctionInfo &m_function;
    ProbeMode m_mode;
};

namespace probing {

template <class R>
std::string json(const R &value)
{
    return coding::encodeJson(value);
}

template <class R>
std::string json(const std::optional<R> &value)
{
    return value ? coding::encodeJson(*value) : std::string("null");
}

template <class R>
std::shared_ptr<CallProbe> probe(QCoro::Task<R> task)
{
    auto out = std::make_shared<CallProbe>();
    [](QCoro::Task<R> t, std::shared_ptr<CallProbe> p) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<R>) {
                co_await std::move(t);
                p->values.emplace_back("null");
            } else {
                p->values.push_back(json(co_await std::move(t)));
            }
        } catch (...) {
            p->error = std::current_exception();
        }
        p->finished = true;
    }(std::move(task), out);
    return out;
}

template <class R>
std::shared_ptr<CallProbe> probe(realtime::LiveResultStream<R> stream)
{
    auto out = std::make_shared<CallProbe>();
    std::weak_ptr<CallProbe> weak = out;
    out->subscription = stream.subscribe(
        [weak](R value) {
            if (auto p = weak.lock())
                p->values.push_back(json(value));
        },
        [weak](const realtime::ClientError &error) {
            if (auto p = weak.lock()) {
                p->error = std::make_exception_ptr(error);
                p->finished = true;
            }
        });
    return out;
}

} // namespace probing
} // namespace zelm::api
"""

# The generator's own reading of the probe values; the tests have theirs.
PROBE_VALUES_SOURCE = """
std::shared_ptr<CallProbe> GeneratedFunctionInfo::probe(realtime::ConvexClient &client, ProbeMode mode) const
{
    return call(client, ProbeValues(*this, mode));
}

std::string ProbeValues::string(int i) const
{
    const std::string name(m_function.arguments[std::size_t(i)].name);
    return rich() ? name + "-v" : name;
}

double ProbeValues::number(int i) const { return rich() ? 1.5 + i : 0.0; }

bool ProbeValues::flag(int) const { return rich(); }

AnyCodable ProbeValues::any(int i) const
{
    if (!rich())
        return AnyCodable::null;
    return AnyCodable::fromJson("{\\"" + std::string(m_function.arguments[std::size_t(i)].name) +
                                "\\":[1,2.5,\\"x\\",true,null]}");
}

std::vector<std::string> ProbeValues::strings(int i) const
{
    if (!rich())
        return {};
    const std::string name(m_function.arguments[std::size_t(i)].name);
    return {name + "-a", name + "-b"};
}

AnyCodable::Array ProbeValues::anyArray(int) const
{
    return rich() ? *AnyCodable::fromJson(R"([1,"x",null,{"k":false}])").array() : AnyCodable::Array{};
}

AnyCodable::Object ProbeValues::anyMap(int) const
{
    return rich() ? *AnyCodable::fromJson(R"({"a":null,"b":[1]})").object() : AnyCodable::Object{};
}

std::map<std::string, std::string> ProbeValues::stringMap(int) const
{
    if (!rich())
        return {};
    return {{"a", "1"}, {"b", "2"}};
}
"""


def functions_registry_source(part, index, functions):
    deps = sorted(set().union(*[function_deps(f) for f in part])) if part else []
    out = [HEADER_NOTE, "#include \"backend/api/ApiFunctions.h\"\n"]
    if index == 0:
        out.append("#include \"backend/api/ApiTypes.h\"\n")
    out.append("\n")
    for d in deps:
        out.append("#include \"backend/api/%s.h\"\n" % d)
    out.append("\nnamespace zelm::api {\n\n")
    for f in part:
        out.append("static std::shared_ptr<CallProbe> probe_%s(realtime::ConvexClient &client, const ProbeValues &v)\n{\n" % f["method"])
        if not f["arguments"]:
            out.append("    (void)v;\n")
        out.append("    return probing::probe(%s);\n}\n\n" % probe_call(f))
    for f in part:
        if f["arguments"]:
            out.append("static constexpr GeneratedArgumentInfo arguments_%s[] = {\n" % f["method"])
            for a in f["arguments"]:
                out.append("    {%s, %s, %s, %s},\n" % (cpp_string(a["name"]), cpp_string(a["type"].text),
                                                        "true" if a["type"].optional else "false",
                                                        "true" if a["secret"] else "false"))
            out.append("};\n")
    out.append("\nextern const GeneratedFunctionInfo generatedFunctions%d[];\n" % index)
    out.append("const GeneratedFunctionInfo generatedFunctions%d[] = {\n" % index)
    for f in part:
        args = ("arguments_%s" % f["method"]) if f["arguments"] else "{}"
        out.append("    {%s, %s, %s, %s, %s, &probe_%s},\n" % (
            cpp_string(f["path"]), cpp_string(f["kind"]), cpp_string(f["method"]), args,
            cpp_string(f["result"].text if f["result"] else ""), f["method"]))
    out.append("};\n")
    if index == 0:
        sizes = [len(p) for p in chunked(functions, CALL_CHUNKS)]
        for i in range(1, CALL_CHUNKS):
            out.append("extern const GeneratedFunctionInfo generatedFunctions%d[];\n" % i)
        out.append(PROBE_VALUES_SOURCE)
        out.append("\nstd::string_view ProbeValues::recordSample(std::string_view record, bool full)\n{\n"
                   "    const GeneratedTypeInfo *info = findGeneratedType(record);\n"
                   "    return full ? info->fullSample : info->requiredSample;\n}\n\n")
        out.append("std::span<const GeneratedFunctionInfo> generatedFunctions()\n{\n"
                   "    static const std::vector<GeneratedFunctionInfo> all = [] {\n"
                   "        std::vector<GeneratedFunctionInfo> out;\n")
        for i, n in enumerate(sizes):
            out.append("        out.insert(out.end(), generatedFunctions%d, generatedFunctions%d + %d);\n" % (i, i, n))
        out.append("        return out;\n    }();\n    return all;\n}\n\n"
                   "const GeneratedFunctionInfo *findGeneratedFunction(std::string_view path)\n{\n"
                   "    for (const auto &f : generatedFunctions()) {\n        if (f.path == path)\n            return &f;\n"
                   "    }\n    return nullptr;\n}\n")
    out.append("\n} // namespace zelm::api\n")
    return "".join(out)


def write_calls(out, functions):
    write(os.path.join(out, "backend/api/ConvexCalls.h"), calls_header(functions))
    for i, part in enumerate(chunked(functions, CALL_CHUNKS)):
        write(os.path.join(out, "ApiCalls%d.cpp" % i), calls_source(part, i == 0))
    write(os.path.join(out, "registry/backend/api/ApiFunctions.h"), FUNCTIONS_REGISTRY_HEADER)
    for i, part in enumerate(chunked(functions, CALL_CHUNKS)):
        write(os.path.join(out, "registry/ApiFunctions%d.cpp" % i),
              functions_registry_source(part, i, functions))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("schema")
    ap.add_argument("--out")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--chunks", type=int, default=4)
    args = ap.parse_args()
    enums, records, functions = load(args.schema)
    if args.list:
        print(";".join(outputs(enums, records, args.chunks)))
        return
    out = args.out
    types_by_name = {t["name"]: t for t in enums + records}
    for e in enums:
        write(os.path.join(out, header_path(e)), enum_header(e))
    for r in records:
        write(os.path.join(out, header_path(r)), record_header(r, types_by_name))
    if OUTPUT["registry"]:
        h, c = registry(enums, records)
        write(os.path.join(out, "registry/backend/api/ApiTypes.h"), h)
        write(os.path.join(out, "registry/ApiTypes.cpp"), c)
    per = (len(records) + args.chunks - 1) // args.chunks if records else 0
    for i in range(args.chunks):
        part = records[i * per:(i + 1) * per]
        text = [HEADER_NOTE]
        for r in part:
            text.append("#include \"%s\"\n" % header_path(r))
        text.append("\nnamespace %s {\n\n" % OUTPUT["namespace"])
        text.extend(record_impl(r) for r in part)
        text.append("} // namespace %s\n" % OUTPUT["namespace"])
        write(os.path.join(out, "%s%d.cpp" % (OUTPUT["sources"], i)), "".join(text))
    if OUTPUT["calls"]:
        write_calls(out, functions)


if __name__ == "__main__":
    main()
