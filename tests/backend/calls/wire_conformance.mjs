// The typed calls' argument objects against the npm client's encoding.
// Builds each call's arguments from the function list in schema.json, with
// the probe values (absent optionals as undefined), encodes them with the npm
// client's convexToJson and compares with what our typed call handed the
// client (api_call_wire_dump).
// Usage: node wire_conformance.mjs <api_call_wire_dump> <schema.json>
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, "..", "..", "conformance", "node_modules");

function fail(message) {
  console.error(`typed call arguments: FAIL: ${message}`);
  process.exit(1);
}

if (!existsSync(join(modules, "convex", "package.json")))
  fail(`the npm client is not installed in ${modules}; run scripts/setup first`);
const { convexToJson } = await import(pathToFileURL(join(modules, "convex", "dist", "esm", "values", "index.js")).href);

const [dump, schemaPath] = process.argv.slice(2);
if (!dump || !schemaPath) fail("usage: node wire_conformance.mjs <api_call_wire_dump> <schema.json>");
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const enums = new Map(schema.enums.map((e) => [e.name, e.cases.map((c) => c[1])]));
const records = new Map(schema.records.map((r) => [r.name, r]));

// The example value of a schema type inside a record sample.
function sampleValue(type, full) {
  if (type.startsWith("[") && type.endsWith("]")) {
    const body = type.slice(1, -1).trim();
    if (body.startsWith("String:")) return { k: [1, "x", null] };
    return [sampleValue(body, full)];
  }
  if (type === "String") return "a/b \u00e9";
  if (type === "Bool") return true;
  if (type === "Double") return 2.5;
  if (type === "AnyCodable") return { a: [1, 2.5, "s", true, null] };
  if (enums.has(type)) return enums.get(type).at(-1);
  return sampleRecord(type, full);
}

function sampleRecord(name, full) {
  const out = {};
  for (const [field, text] of records.get(name).fields) {
    const optional = text.endsWith("?");
    if (optional && !full) continue;
    out[field] = sampleValue(optional ? text.slice(0, -1) : text, full);
  }
  return out;
}

function probeValue(type, name, index, rich) {
  if (type.startsWith("[")) {
    const body = type.slice(1, -1).trim();
    if (body.startsWith("String:")) {
      if (!rich) return {};
      return body.endsWith("AnyCodable") ? { a: null, b: [1] } : { a: "1", b: "2" };
    }
    if (!rich) return [];
    if (body === "String") return [`${name}-a`, `${name}-b`];
    if (body === "AnyCodable") return [1, "x", null, { k: false }];
    return [sampleRecord(body, true), sampleRecord(body, false)];
  }
  if (type === "String") return rich ? `${name}-v` : name;
  if (type === "Double") return rich ? 1.5 + index : 0;
  if (type === "Bool") return rich;
  if (type === "AnyCodable") return rich ? { [name]: [1, 2.5, "x", true, null] } : null;
  if (enums.has(type)) return rich ? enums.get(type).at(-1) : enums.get(type)[0];
  return sampleRecord(type, rich);
}

function argumentsFor(f, mode) {
  const args = {};
  f.arguments.forEach(([name, text], index) => {
    const optional = text.endsWith("?");
    const type = optional ? text.slice(0, -1) : text;
    args[name] = optional && mode === "required" ? undefined : probeValue(type, name, index, mode !== "allEdge");
  });
  return args;
}

function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]));
  return value;
}

const functions = new Map(schema.functions.map((f) => [f.path, f]));
const lines = execFileSync(dump, { encoding: "utf8", env: { ...process.env, QT_QPA_PLATFORM: "offscreen" } })
  .trim()
  .split("\n");
let failures = 0;
for (const line of lines) {
  const ours = JSON.parse(line);
  const f = functions.get(ours.path);
  const theirs = convexToJson(argumentsFor(f, ours.mode));
  const expectedOperation = f.kind === "query" ? "subscription" : f.kind;
  const a = JSON.stringify(canonical(ours.wire));
  const b = JSON.stringify(canonical(theirs));
  if (a !== b || ours.operation !== expectedOperation) {
    if (++failures <= 10) console.error(`${ours.path} (${ours.mode}, ${ours.operation}):\n  ours   ${a}\n  theirs ${b}`);
  }
}
if (lines.length !== schema.functions.length * 3) fail(`${lines.length} calls for ${schema.functions.length} functions`);
if (failures) fail(`${failures} argument objects differ`);
console.log(`typed call arguments: ${lines.length} argument objects match the npm client's encoding`);
