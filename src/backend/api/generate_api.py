#!/usr/bin/env python3
"""Generates the typed backend records and string enumerations from schema.json.

Usage:
  generate_api.py SCHEMA --list            print the files it would write
  generate_api.py SCHEMA --out DIR         write them under DIR

Every type name is re-derived from what the type belongs to; a name that the
naming rules do not give fails the generation, so the schema cannot drift
from the rules silently.
"""
import argparse
import json
import os
import re
import sys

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
    enums = schema["enums"]
    records = schema["records"]
    names = [e["name"] for e in enums] + [r["name"] for r in records]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        sys.exit("duplicate type names: %s" % ", ".join(dupes))
    known = set(names)
    errors = []
    for t in enums + records:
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
        for fname, ftext in r["fields"]:
            try:
                r["types"].append(Type(ftext, known))
            except ValueError as exc:
                errors.append("%s.%s: %s" % (r["name"], fname, exc))
    if errors:
        sys.exit("schema errors:\n  " + "\n  ".join(errors))
    return enums, records


def outputs(enums, records, chunks):
    files = ["backend/api/%s.h" % t["name"] for t in enums + records]
    # The type registry is for tests only; it lives apart so the app cannot include it.
    files += ["registry/backend/api/ApiTypes.h", "registry/ApiTypes.cpp"]
    files += ["ApiRecords%d.cpp" % i for i in range(chunks)]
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
            "#include <string_view>\n\nnamespace zelm::api {\n\n"
            "// %s\n" % describe_owner(e["owner"]) +
            "enum class %s : std::uint8_t { %s };\n\n" % (n, ", ".join(idents)) +
            "} // namespace zelm::api\n\n"
            "template <>\nstruct zelm::coding::EnumTraits<zelm::api::%s> {\n" % n +
            "    static constexpr std::string_view name = %s;\n" % cpp_string(n) +
            "    static constexpr std::array<std::string_view, %d> rawValues{%s};\n};\n\n" % (len(idents), raws) +
            "namespace zelm::api {\ninline std::string_view rawValue(%s value) { return coding::rawValue(value); }\n} // namespace zelm::api\n" % n)


def record_header(r):
    n = r["name"]
    deps = sorted(set().union(*[t.deps for t in r["types"]])) if r["types"] else []
    out = [HEADER_NOTE, "#pragma once\n\n#include \"core/json/Codec.h\"\n"]
    for d in deps:
        out.append("#include \"backend/api/%s.h\"\n" % d)
    out.append("\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n\n")
    out.append("namespace zelm::api {\n\n// %s\nstruct %s {\n" % (describe_owner(r["owner"]), n))
    for (fname, _), t in zip(r["fields"], r["types"]):
        cpp = "std::optional<%s>" % t.cpp if t.optional else t.cpp
        out.append("    %s %s;\n" % (cpp, cpp_ident(fname)))
    if r["fields"]:
        out.append("\n")
    out.append("    static constexpr std::string_view typeName = %s;\n" % cpp_string(n))
    out.append("    static %s decode(const AnyCodable &value, coding::Path &path);\n" % n)
    out.append("    // Moves strings and dynamic values out of a tree the caller gives up.\n")
    out.append("    static %s decode(AnyCodable &&value, coding::Path &path);\n" % n)
    out.append("    void encode(JsonWriter &writer, coding::Path &path) const;\n")
    out.append("    std::string encodeArgument() const { return coding::encodeArgument(*this); }\n")
    out.append("};\n\n} // namespace zelm::api\n")
    return "".join(out)


def record_impl(r):
    n = r["name"]
    out = []
    out.append("template <coding::DecodeSource A>\nstatic %s decode%s(coding::SourceValue<A> &value, coding::Path &path)\n{\n" % (n, n))
    if r["fields"]:
        out.append("    auto &object = coding::expectObject(value, path, %s::typeName);\n" % n)
        out.append("    // Braced initialisation runs in order: fields decode in declaration order.\n")
        out.append("    return %s{\n" % n)
        for (fname, _), t in zip(r["fields"], r["types"]):
            fn = "decodeOptional" if t.optional else "decodeRequired"
            out.append("        coding::%s<%s, A>(object, %s, path),\n" % (fn, t.cpp, cpp_string(fname)))
        out.append("    };\n}\n\n")
    else:
        out.append("    coding::expectObject(value, path, %s::typeName);\n    return %s{};\n}\n\n" % (n, n))
    out.append("%s %s::decode(const AnyCodable &value, coding::Path &path)\n{\n    return decode%s<const AnyCodable &>(value, path);\n}\n\n" % (n, n, n))
    out.append("%s %s::decode(AnyCodable &&value, coding::Path &path)\n{\n    return decode%s<AnyCodable>(value, path);\n}\n\n" % (n, n, n))
    out.append("void %s::encode(JsonWriter &writer, coding::Path &path) const\n{\n" % n)
    out.append("    writer.beginObject();\n")
    for fname, _ in r["fields"]:
        out.append("    coding::encodeMember(writer, %s, %s, path);\n" % (cpp_string(fname), cpp_ident(fname)))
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
    if t_inner == "Double":
        return "2.5"
    if t_inner == "AnyCodable":
        return '{"a":[1,2.5,"s",true,null]}'
    if t_inner in enums_by_name:
        return json.dumps(enums_by_name[t_inner]["cases"][-1][1])
    return sample_record(records_by_name[t_inner], enums_by_name, records_by_name, full, depth + 1)


def sample_record(r, enums_by_name, records_by_name, full, depth=0):
    parts = []
    for (fname, _), t in zip(r["fields"], r["types"]):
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("schema")
    ap.add_argument("--out")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--chunks", type=int, default=4)
    args = ap.parse_args()
    enums, records = load(args.schema)
    if args.list:
        print(";".join(outputs(enums, records, args.chunks)))
        return
    out = args.out
    for e in enums:
        write(os.path.join(out, "backend/api/%s.h" % e["name"]), enum_header(e))
    for r in records:
        write(os.path.join(out, "backend/api/%s.h" % r["name"]), record_header(r))
    h, c = registry(enums, records)
    write(os.path.join(out, "registry/backend/api/ApiTypes.h"), h)
    write(os.path.join(out, "registry/ApiTypes.cpp"), c)
    per = (len(records) + args.chunks - 1) // args.chunks if records else 0
    for i in range(args.chunks):
        part = records[i * per:(i + 1) * per]
        text = [HEADER_NOTE]
        for r in part:
            text.append("#include \"backend/api/%s.h\"\n" % r["name"])
        text.append("\nnamespace zelm::api {\n\n")
        text.extend(record_impl(r) for r in part)
        text.append("} // namespace zelm::api\n")
        write(os.path.join(out, "ApiRecords%d.cpp" % i), "".join(text))


if __name__ == "__main__":
    main()
