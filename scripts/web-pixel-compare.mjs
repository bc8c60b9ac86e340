// Compares the editor page's pixels with those of the page at another git
// revision: both pages, with the same random textures and the same clock, go
// through the same scenes (values, peak holds rising and falling, a lit OVER
// lamp, the target chip, the drawer opened and closed, the page hidden and
// shown again) at pixel ratios 1 and 2, and after every step the canvas and
// the whole page's screenshot are compared pixel by pixel.
// Usage: node scripts/web-pixel-compare.mjs REV   (e.g. the commit before a
// change of the page's drawing). Prints each step; exits 1 on any difference.
// Needs the assets of make-web-assets.sh.
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { launch, openPage, sendMeter, meterText, seededRandom, canvasPixels, pixelDiff } from "../tests/web/harness.js";

const rev = process.argv[2];
if (!rev) {
  console.error("usage: node scripts/web-pixel-compare.mjs REV");
  process.exit(2);
}
const other = execFileSync("git", ["show", `${rev}:web/index.html`]);
// The PNG decoder that playwright-core bundles (pngjs).
const { PNG } = createRequire(import.meta.url)("playwright-core/lib/utilsBundle");
const rmsFor = (vu) => Math.pow(10, (vu - 18) / 20) / Math.SQRT2;

// One step at a time, on both pages alike.
const steps = [
  ["silence", async () => {}],
  ["program, target STREAM", async (p) => {
    await p.evaluate(() => window.__native.hostSet("target", 1));
    await sendMeter(p, meterText({ vuL: rmsFor(-3), vuR: rmsFor(-7), pkL: -6.2, pkR: -9.8, lufsST: -13.7, lufsI: -14.3, tpL: -1.4, tpR: -2.2, lra: 6.4 }));
  }],
  ["hot: needles past +3, OVER lit, true peak red", async (p) => {
    await p.evaluate(() => window.__native.hostSet("target", 3));
    await sendMeter(p, meterText({ vuL: rmsFor(3.5), vuR: rmsFor(0), pkL: 0.3, pkR: -0.4, lufsST: -8.1, lufsI: -9.5, tpL: 0.8, tpR: -0.2, lra: 3.1 }));
  }],
  ["peaks fall: holds keep +0.3 and -0.4", async (p) => {
    await sendMeter(p, meterText({ vuL: rmsFor(-20), vuR: rmsFor(-25), pkL: -30, pkR: -32, lufsST: -20.4, lufsI: -10.2, tpL: -30, tpR: -31, lra: 3.3 }));
  }],
  ["1.5 s later: holds falling", async (p) => { await p.clock.runFor(1500); }],
  ["drawer open", async (p) => {
    await p.click("#toolsBtn");
    await p.setViewportSize({ width: 560, height: 560 });
    await p.mouse.move(300, 200);
    await p.clock.runFor(400);
  }],
  ["drawer closed", async (p) => {
    await p.click("#toolsBtn");
    await p.setViewportSize({ width: 560, height: 360 });
    await p.mouse.move(300, 200);
    await p.clock.runFor(400);
  }],
  ["hidden for 1 s with new values", async (p) => {
    await p.evaluate(() => Object.defineProperty(document, "hidden", { configurable: true, get: () => true }));
    await p.clock.runFor(17);
    await sendMeter(p, meterText({ vuL: rmsFor(-1), vuR: rmsFor(-4), pkL: -2.5, pkR: -5, lufsST: -11, lufsI: -10.9, tpL: -2, tpR: -4, lra: 5 }));
    await p.clock.runFor(1000);
  }],
  ["shown again", async (p) => {
    await p.evaluate(() => Object.defineProperty(document, "hidden", { configurable: true, get: () => false }));
    await p.clock.runFor(100);
  }],
];

let differing = 0;
const envs = [await launch(), await launch({ page: other })];
try {
  for (const dpr of [1, 2]) {
    const pages = [];
    for (const env of envs) pages.push(await openPage(env, { dpr, clock: true, record: false, initScript: seededRandom }));
    for (const [name, step] of steps) {
      for (const p of pages) {
        await step(p);
        await p.clock.runFor(50);
      }
      const width = await pages[0].evaluate(() => document.getElementById("vu").width);
      const canvas = pixelDiff(await canvasPixels(pages[0]), await canvasPixels(pages[1]), width);
      const shots = await Promise.all(pages.map((p) => p.screenshot()));
      const [a, b] = shots.map((s) => PNG.sync.read(s));
      const screen = a.width === b.width && a.height === b.height ? pixelDiff(a.data, b.data, a.width) : { count: -1, at: [] };
      const same = canvas.count === 0 && screen.count === 0;
      if (!same) differing++;
      console.log(`dpr ${dpr}, ${name}: canvas ${canvas.count} differing pixels, screenshot ${screen.count}` +
        (same ? "" : ` (first at ${JSON.stringify(canvas.at.concat(screen.at))})`));
    }
    for (const p of pages) await p.done();
  }
} finally {
  for (const env of envs) await env.close();
}
console.log(differing === 0 ? `identical to ${rev} at every step` : `${differing} steps differ from ${rev}`);
process.exit(differing === 0 ? 0 : 1);
