// Realtime benchmark, npm half: the official client (convex 1.45.0,
// ConvexClient over its bundled `ws`) against zelm-standin. The C++ half runs
// the same scenario with our client and compares.
//
// Usage: node bench/npm/realtime_bench.mjs <deployment URL, e.g. http://127.0.0.1:3210>
//        node bench/npm/realtime_bench.mjs --standin <path to zelm-standin>
//        options: --n 200 --k 1000 --r 20 (smaller values for smoke runs)
// The client comes from tests/conformance/node_modules (scripts/setup.d/npm-convex.sh).
//
// Scenario (one client, one socket, channels prefixed with a per-run id <run>):
// A. Mutation round trip. Subscribe to messages:count {channel:"<run>-rt", tag:"rt"}
//    and wait for its first result. 20 warm-up mutations, then N=200 measured,
//    strictly one after another: t0 just before calling
//    messages:send {channel:"<run>-rt", body:"m<i>"}, t1 when the call resolves.
//    The client resolves a mutation only after the Transition whose ts reaches
//    the mutation's commit ts, so t1 − t0 is "send to visible result".
// B. Fan-out. Subscribe to K=1000 queries messages:count {channel:"<run>-fan",
//    tag:"t<i>"}, i = 0..K−1 (distinct args, so K query ids, one shared
//    channel), and wait until all K hold 0. Then 2 warm-up rounds and R=20
//    measured rounds: t0 just before calling messages:send
//    {channel:"<run>-fan", body:"f<j>"}; t1 when the last of the K subscribers'
//    callbacks has seen the new count (round j expects j+1); the mutation is
//    awaited before the next round.
// Statistics over the measured samples, in microseconds (monotonic clock):
// median = middle sample of the sorted list (mean of the two middle ones for
// an even count); p90 = nearest rank, sorted[ceil(0.9·n) − 1].
// Output: one JSON line on stdout:
// {"client":"npm","mutationRoundTripUs":{"median":..,"p90":..},"fanOutUs":{"median":..,"subscriptions":K}}
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";

// Everything but the result line goes to stderr (the client logs with console.log).
const print = (line) => process.stdout.write(line + "\n");
console.log = (...args) => console.error(...args);

function fail(message) {
  console.error(`realtime_bench: ${message}`);
  process.exit(1);
}

const anchor = new URL("../../tests/conformance/package.json", import.meta.url);
if (!existsSync(new URL("node_modules/convex/package.json", anchor))) {
  fail("the npm client is not installed; run `bash scripts/setup.d/npm-convex.sh` first");
}
const require = createRequire(anchor);
const { ConvexClient } = require("convex/browser");

const options = { n: 200, k: 1000, r: 20, standin: null, url: null };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  const a = argv[i];
  if (a === "--standin") options.standin = argv[++i];
  else if (a === "--n" || a === "--k" || a === "--r") options[a.slice(2)] = Number(argv[++i]);
  else if (!a.startsWith("--")) options.url = a;
  else fail(`unknown option ${a}`);
}
if (!options.url && !options.standin) fail("usage: realtime_bench.mjs <deployment URL> | --standin <zelm-standin>");

const now = () => process.hrtime.bigint();
const micros = (from, to) => Number(to - from) / 1000;
const tenth = (us) => Math.round(us * 10) / 10;

function median(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function p90(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.ceil(0.9 * s.length) - 1];
}

function startStandin(path) {
  const child = spawn(path, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
  child.on("error", (e) => fail(`cannot start ${path}: ${e.message}`));
  return new Promise((resolve) => {
    createInterface({ input: child.stdout }).once("line", (line) => {
      const match = /^listening (\d+)$/.exec(line);
      if (!match) fail(`unexpected first line from zelm-standin: ${line}`);
      resolve({ child, url: `http://127.0.0.1:${match[1]}` });
    });
  });
}

let child = null;
let url = options.url;
if (options.standin) ({ child, url } = await startStandin(options.standin));

const watchdog = setTimeout(() => fail("timed out after 300 s"), 300_000);
const client = new ConvexClient(url);
const run = `r${Date.now().toString(36)}`;

// Resolves with the first value a subscription delivers that satisfies `accept`.
function firstValue(query, args, accept) {
  return new Promise((resolve, reject) => {
    const unsubscribe = client.onUpdate(
      query,
      args,
      (value) => {
        if (accept(value)) resolve(value);
      },
      reject,
    );
    void unsubscribe;
  });
}

// A. Mutation round trip.
const rtChannel = `${run}-rt`;
await firstValue("messages:count", { channel: rtChannel, tag: "rt" }, (v) => v === 0);
const roundTrips = [];
const warmUps = 20;
for (let i = 0; i < warmUps + options.n; ++i) {
  const t0 = now();
  await client.mutation("messages:send", { channel: rtChannel, body: `m${i}` });
  const t1 = now();
  if (i >= warmUps) roundTrips.push(micros(t0, t1));
}

// B. Fan-out.
const fanChannel = `${run}-fan`;
const latest = new Array(options.k).fill(undefined);
let waiting = null; // { target, seen, resolve }
await new Promise((resolve, reject) => {
  let loaded = 0;
  for (let i = 0; i < options.k; ++i) {
    client.onUpdate(
      "messages:count",
      { channel: fanChannel, tag: `t${i}` },
      (value) => {
        if (latest[i] === undefined && ++loaded === options.k) resolve();
        latest[i] = value;
        if (waiting && value === waiting.target && ++waiting.seen === options.k) waiting.resolve();
      },
      reject,
    );
  }
});
const fanOuts = [];
const fanWarmUps = 2;
for (let j = 0; j < fanWarmUps + options.r; ++j) {
  const allSeen = new Promise((resolve) => (waiting = { target: j + 1, seen: 0, resolve }));
  const t0 = now();
  const mutation = client.mutation("messages:send", { channel: fanChannel, body: `f${j}` });
  await allSeen;
  const t1 = now();
  await mutation;
  waiting = null;
  if (j >= fanWarmUps) fanOuts.push(micros(t0, t1));
}

clearTimeout(watchdog);
print(
  JSON.stringify({
    client: "npm",
    mutationRoundTripUs: { median: tenth(median(roundTrips)), p90: tenth(p90(roundTrips)) },
    fanOutUs: { median: tenth(median(fanOuts)), subscriptions: options.k },
  }),
);
await client.close();
if (child) {
  child.kill("SIGTERM");
  await new Promise((resolve) => child.once("exit", resolve));
}
process.exit(0);
