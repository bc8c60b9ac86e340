// Starts Debian's Chromium through playwright-core, serves the page and
// opens it with the emulated native side and the canvas recorder in place.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startServer, WEB_DIR } from "./server.js";
import { bridgeScripts } from "./bridge.js";
import { recorderScript } from "./recorder.js";

export const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

const bridge = bridgeScripts();

// One server for a test file; every page gets a browser of its own (a fresh
// profile, and a clock that no other page shares).
export async function launch(serverOptions) {
  const server = await startServer(serverOptions);
  const open = new Set();
  return {
    server,
    open,
    async close() {
      for (const page of open) await page.done();
      await server.close();
    },
  };
}

async function newBrowserPage(env, { width, height, dpr }) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
    viewport: { width, height },
    deviceScaleFactor: dpr,
  });
  const page = context.pages()[0] || await context.newPage();
  page.done = async () => {
    env.open.delete(page);
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  env.open.add(page);
  return page;
}

// Opens the page at the given size and pixel ratio and waits for its
// start-up. With { clock: true } time is under the test's control after the
// start-up (page.clock: timers, animation frames, performance.now).
export async function openPage(env, { width = 560, height = 360, dpr = 1, clock = false, record = true, initScript = null } = {}) {
  const page = await newBrowserPage(env, { width, height, dpr });
  const logs = [];
  const errors = [];
  page.on("console", (m) => logs.push(m.text()));
  page.on("pageerror", (e) => errors.push(String(e)));
  if (clock) await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  await page.addInitScript(bridge);
  if (record) await page.addInitScript(recorderScript);
  if (initScript) await page.addInitScript(initScript);
  const started = page.waitForEvent("console", { predicate: (m) => m.text() === "Tarnwick UI initialized", timeout: 20000 });
  await page.goto(env.server.url);
  await started;
  if (clock) {
    await page.clock.pauseAt(new Date("2026-01-01T00:10:00Z"));
    // Let the relays' answers to the start-up requests arrive.
    await page.clock.runFor(50);
  }
  page.logs = logs;
  page.errors = errors;
  return page;
}

// Sends one "meter" frame as the editor's timer does and lets it arrive.
export async function sendMeter(page, payload) {
  await page.evaluate((p) => window.__native.emit("meter", p), payload);
}

export function meterText(v) {
  const d6 = (x) => x.toFixed(6), d2 = (x) => x.toFixed(2);
  return `{"vuL":${d6(v.vuL ?? 0)},"vuR":${d6(v.vuR ?? 0)},"pkL":${d2(v.pkL ?? -100)},"pkR":${d2(v.pkR ?? -100)},` +
    `"lufsST":${d2(v.lufsST ?? -300)},"lufsI":${d2(v.lufsI ?? -300)},"tpL":${d2(v.tpL ?? -100)},` +
    `"tpR":${d2(v.tpR ?? -100)},"lra":${d2(v.lra ?? -1)}}`;
}

export const clearRec = (page) => page.evaluate(() => { window.__rec.calls.length = 0; });
export const takeRec = (page) => page.evaluate(() => window.__rec.calls.splice(0));

// Runs the clock for one animation frame and returns what the visible canvas
// shows then: the latest drawing of each moving part, whichever frame drew it.
export async function oneFrame(page) {
  await clearRec(page);
  await page.clock.runFor(17);
  return page.evaluate(() => window.__rec.shown());
}

// Everything drawn in one frame, read back: the texts by their position and
// the two needles' angles (the only moveTo + 3 × lineTo paths on the canvas),
// measured about the hubs' centres.
export function readFrame(calls) {
  const texts = calls.filter((c) => c.fn === "fillText");
  const hubs = calls.filter((c) => c.fn === "arc" && c.r === 7.5 && c.a0 === 0);
  const needles = [];
  for (let i = 0; i + 3 < calls.length; i++) {
    const [m, l1, l2, l3] = calls.slice(i, i + 4);
    if (m.fn === "moveTo" && l1.fn === "lineTo" && l2.fn === "lineTo" && l3.fn === "lineTo") {
      const hub = hubs[needles.length];
      const tx = (l1.x + l2.x) / 2, ty = (l1.y + l2.y) / 2;
      needles.push({ deg: Math.atan2(tx - hub.x, hub.y - ty) * 180 / Math.PI, len: Math.hypot(tx - hub.x, ty - hub.y), hub });
    }
  }
  // Each dial's moving parts start with its PK text; a lit lamp adds the
  // glowing fill over the lens.
  const starts = calls.flatMap((c, i) => (c.fn === "fillText" && c.text.startsWith("PK ") ? [i] : []));
  const lampLit = (d) => calls.slice(starts[d], starts[d + 1] ?? calls.length)
    .some((c) => c.fn === "fill" && c.fill === "rgba(255, 90, 60, 0.9)");
  return {
    texts,
    text: (s) => texts.find((t) => t.text === s),
    at: (x, y) => texts.filter((t) => Math.abs(t.x - x) < 0.01 && Math.abs(t.y - y) < 0.01),
    needles,
    lamps: [lampLit(0), lampLit(1)],
  };
}

// The display's four value texts (segments 0..3) at 560 × 360, with colours.
export function displayValues(frame) {
  return [30, 162, 294, 426].map((x) => {
    const t = frame.texts.find((c) => c.x === x && Math.abs(c.y - 284.32) < 0.01);
    return t && { text: t.text, fill: t.fill };
  });
}
export const chipOf = (frame) => frame.texts.find((t) => t.text.startsWith("TGT "));
export const pkTexts = (frame) => frame.texts.filter((t) => t.text.startsWith("PK ")).map((t) => t.text);

// Makes module-scope names of the page reachable as window.__mod, without a
// hook in the page: the debugger stops the page inside updateDropUI (run by a
// dragleave that leaves the page, which changes nothing visible) and
// evaluates there, where the script module's scope is in reach. `state` reads
// the file analysis's variables live.
export async function exposeModule(page, names) {
  const lines = fs.readFileSync(path.join(WEB_DIR, "index.html"), "utf8").split("\n");
  const lineNumber = lines.findIndex((l) => l.includes("function updateDropUI()")) + 1;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Debugger.enable");
  const { breakpointId } = await cdp.send("Debugger.setBreakpointByUrl", { lineNumber, url: page.url() });
  const paused = new Promise((resolve) => cdp.once("Debugger.paused", resolve));
  const trigger = page.evaluate(() => document.dispatchEvent(new DragEvent("dragleave")));
  const { callFrames } = await paused;
  const { exceptionDetails } = await cdp.send("Debugger.evaluateOnCallFrame", {
    callFrameId: callFrames[0].callFrameId,
    expression: `window.__mod = { ${names.join(", ")}, get state() { return { fileState, fileName, fileLufs, ` +
      `fileProg, fileApprox, dropHover, analyzeSeq, drawerOpen }; } };`,
  });
  await cdp.send("Debugger.removeBreakpoint", { breakpointId });
  await cdp.send("Debugger.resume");
  await trigger;
  await cdp.send("Debugger.disable");
  await cdp.detach();
  if (exceptionDetails) throw new Error(`exposeModule: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
}

// Installed before the page's scripts: Math.random from a fixed seed, so two
// pages make the same random textures and can be compared pixel by pixel.
export const seededRandom = `(() => {
  let a = 0x7a11e5;
  Math.random = () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
})();`;

// The visible canvas's pixels (RGBA rows) as a Buffer.
export async function canvasPixels(page) {
  const b64 = await page.evaluate(() => {
    const cv = document.getElementById("vu");
    const d = cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data;
    let s = "";
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return Buffer.from(b64, "base64");
}

// Where two pictures of the same size differ: the count of differing pixels
// and the first few of them as [x, y].
export function pixelDiff(a, b, width) {
  const at = [];
  let count = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      if (count++ < 5) at.push([(i / 4) % width, Math.floor(i / 4 / width)]);
    }
  }
  return { count, at };
}
