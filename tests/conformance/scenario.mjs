// Conformance of the stand-in backend with the official npm client
// (convex 1.45.0, ConvexClient over the `ws` bundled for Node).
// Usage: node scenario.mjs <path to zelm-standin>
// Exits 0 when every step passed; any failure (including a missing
// node_modules) exits non-zero with a message.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const pinned = "1.45.0";

function fail(message) {
  console.error(`conformance: FAIL: ${message}`);
  process.exit(1);
}

const convexPackage = join(here, "node_modules", "convex", "package.json");
if (!existsSync(convexPackage)) {
  fail(
    `the npm client is not installed (${join(here, "node_modules")} is missing); ` +
      "run `bash scripts/setup.d/npm-convex.sh` (or scripts/setup) first",
  );
}
const installed = JSON.parse(readFileSync(convexPackage, "utf8")).version;
if (installed !== pinned) fail(`convex ${installed} is installed, the scenario is pinned to ${pinned}; rerun the setup`);

const standinPath = process.argv[2];
if (!standinPath) fail("usage: node scenario.mjs <path to zelm-standin>");

const { ConvexClient, ConvexHttpClient } = await import("convex/browser");
const { ConvexError } = await import("convex/values");

const watchdog = setTimeout(() => fail("timed out after 45 s"), 45_000);

// The stand-in's unsigned test tokens, built as StandInBackend::makeToken does.
function makeToken(sub, iat, exp) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${part({ alg: "none", typ: "JWT" })}.${part({ sub, iat, exp })}.sig`;
}

function startStandin() {
  const child = spawn(standinPath, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
  child.on("error", (e) => fail(`cannot start ${standinPath}: ${e.message}`));
  return new Promise((resolve) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      const match = /^listening (\d+)$/.exec(line);
      if (!match) fail(`unexpected first line from zelm-standin: ${line}`);
      resolve({ child, port: Number(match[1]) });
    });
    child.once("exit", (code) => fail(`zelm-standin exited early (${code})`));
  });
}

// Resolves once predicate() holds; re-checked every few milliseconds.
function waitFor(what, predicate, timeoutMs = 10_000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      let value;
      try {
        value = predicate();
      } catch (e) {
        reject(e);
        return;
      }
      if (value) resolve(value);
      else if (Date.now() - started > timeoutMs) reject(new Error(`timed out waiting for ${what}`));
      else setTimeout(poll, 5);
    };
    poll();
  });
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const { child, port } = await startStandin();
const base = `http://127.0.0.1:${port}`;
const client = new ConvexClient(base);

async function stats() {
  const response = await fetch(`${base}/test/stats`);
  return response.json();
}

const step = (name) => console.log(`conformance: ${name}`);

try {
  step("subscribe");
  let list;
  client.onUpdate("messages:list", { channel: "general" }, (value) => (list = value));
  await waitFor("the first messages:list result", () => Array.isArray(list));
  check(list.length === 0, `a fresh channel lists ${JSON.stringify(list)}`);

  step("mutation updates the subscription");
  const sent = await client.mutation("messages:send", { channel: "general", body: "hello" });
  check(sent === null, `messages:send returned ${JSON.stringify(sent)}`);
  // The client resolves a mutation only with the Transition that carries its
  // write, so the subscription already holds it.
  check(
    JSON.stringify(list) === JSON.stringify([{ author: "anonymous", body: "hello", channel: "general" }]),
    `after messages:send the list is ${JSON.stringify(list)}`,
  );

  step("HTTP client");
  const http = new ConvexHttpClient(base);
  const overHttp = await http.query("messages:list", { channel: "general" });
  check(JSON.stringify(overHttp) === JSON.stringify(list), `the HTTP query returned ${JSON.stringify(overHttp)}`);
  await http.mutation("messages:send", { channel: "general", body: "via-http" });
  await waitFor("the subscription to see the HTTP write", () => list.at(-1)?.body === "via-http");
  let httpFailure;
  try {
    await http.action("ai:fail", {});
  } catch (e) {
    httpFailure = e;
  }
  check(httpFailure instanceof ConvexError && httpFailure.data?.code === "QUOTA", `HTTP ai:fail rejected with ${httpFailure}`);

  step("actions");
  const echoed = await client.action("ai:echo", { text: "ping" });
  check(echoed === "ping", `ai:echo returned ${JSON.stringify(echoed)}`);
  let failure;
  try {
    await client.action("ai:fail", {});
  } catch (e) {
    failure = e;
  }
  check(failure instanceof ConvexError, `ai:fail rejected with ${failure}`);
  check(JSON.stringify(failure.data) === JSON.stringify({ code: "QUOTA" }), `ConvexError data ${JSON.stringify(failure.data)}`);

  step("authentication");
  let whoami;
  client.onUpdate("auth:whoami", {}, (value) => (whoami = value));
  await waitFor("the first auth:whoami result", () => whoami !== undefined);
  check(whoami === null, `anonymous whoami is ${JSON.stringify(whoami)}`);
  const fetches = [];
  let authState;
  client.setAuth(
    async ({ forceRefreshToken }) => {
      fetches.push(forceRefreshToken);
      const now = Math.floor(Date.now() / 1000);
      // A forced refresh gives a different token, so the client sends a second Authenticate.
      return makeToken("user-1", forceRefreshToken ? now + 1 : now, now + 3600);
    },
    (isAuthenticated) => (authState = isAuthenticated),
  );
  await waitFor("whoami to change", () => whoami === "user-1");
  await waitFor("the client to report authenticated", () => authState === true);
  await waitFor("the forced token refresh", () => fetches.includes(true));
  await client.mutation("messages:send", { channel: "general", body: "signed" });
  check(list.at(-1)?.author === "user-1", `a signed-in send is authored ${JSON.stringify(list.at(-1))}`);

  step("server-side close");
  const before = await stats();
  const closed = await (await fetch(`${base}/test/close-all`, { method: "POST" })).json();
  check(closed.closed >= 1, `close-all closed ${closed.closed} sockets`);
  await client.mutation("messages:send", { channel: "general", body: "after-close" });
  await waitFor("the subscription to see the write after reconnecting", () =>
    list.some((m) => m.body === "after-close" && m.author === "user-1"),
  );
  const after = await stats();
  check(after.total > before.total, `no new socket after the close (${JSON.stringify(before)} → ${JSON.stringify(after)})`);
  check(whoami === "user-1", `after reconnecting whoami is ${JSON.stringify(whoami)}`);
  const echoedAgain = await client.action("ai:echo", { text: "again" });
  check(echoedAgain === "again", `ai:echo after reconnecting returned ${JSON.stringify(echoedAgain)}`);

  console.log("conformance: all steps passed");
} catch (e) {
  fail(e?.stack ?? String(e));
} finally {
  clearTimeout(watchdog);
}

await client.close();
child.removeAllListeners("exit");
child.kill("SIGTERM");
await new Promise((resolve) => child.once("exit", resolve));
process.exit(0);
