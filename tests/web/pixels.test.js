// A frame repaints only what changed; its pixels must be those of a frame
// drawn whole. Each case drives one page through a run of frames and compares
// its canvas with a second page, with the same random textures, whose first
// frame (drawn whole after the start-up) shows the same state.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, sendMeter, meterText, seededRandom, canvasPixels, pixelDiff } from "./harness.js";

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

// Holds the page's animation frames back until window.__release().
const holdFrames = `(() => {
  const raf = window.requestAnimationFrame.bind(window), held = [];
  let hold = true;
  window.requestAnimationFrame = (cb) => (hold ? (held.push(cb), 0) : raf(cb));
  window.__release = () => { hold = false; for (const cb of held.splice(0)) raf(cb); };
})();`;

const rmsFor = (vu) => Math.pow(10, (vu - 18) / 20) / Math.SQRT2;
const frames = (page, n = 1) => page.clock.runFor(17 * n);

// After these clicks the next frame holds the current peaks and true peaks,
// as a page's first frame does.
async function restartHolds(page) {
  await page.mouse.click(100, 100);
  await page.mouse.click(350, 280);
  await page.mouse.move(555, 5);
}

// Runs of frames through needles sweeping both ways, lamps lighting and going
// out, texts of every width, the target chip coming and going, the drawer
// opening and closing; each ends in `final` with the target `target`.
const runs = [
  {
    name: "program material, then a hot passage",
    target: 1,
    final: { vuL: rmsFor(-7), vuR: rmsFor(2), pkL: -3.2, pkR: 0.4, lufsST: -12.3, lufsI: -14.2, tpL: -0.5, tpR: -2, lra: 4.1 },
    async drive(page) {
      for (let i = 0; i <= 24; i++) {
        const v = -22 + i;
        await sendMeter(page, meterText({
          vuL: rmsFor(v), vuR: rmsFor(-v / 2), pkL: v / 4, pkR: -v / 3, lufsST: -40 + 3 * i, lufsI: -30 + i,
          tpL: v / 5, tpR: -99, lra: i === 12 ? -1 : 0.7 * i,
        }));
        await frames(page);
        if (i % 6 === 0) await page.evaluate((t) => window.__native.hostSet("target", t), (i / 6) % 4);
      }
      await page.click("#toolsBtn");
      await page.setViewportSize({ width: 560, height: 560 });
      await frames(page, 20);
      await page.click("#toolsBtn");
      await page.setViewportSize({ width: 560, height: 360 });
      await frames(page, 20);
    },
  },
  {
    name: "everything back to rest",
    target: 3,
    final: {},
    async drive(page) {
      await sendMeter(page, meterText({ vuL: rmsFor(5), vuR: rmsFor(5), pkL: 1.5, pkR: 2, lufsST: -8, lufsI: -9, tpL: 1, tpR: 2, lra: 12 }));
      await frames(page, 3);
      await sendMeter(page, meterText({ vuL: rmsFor(-60), vuR: 0, pkL: -100, pkR: -100 }));
      await frames(page, 200); // the holds fall back to -∞
    },
  },
];

for (const dpr of [1, 1.5]) {
  describe(`repainted frames equal whole frames at a pixel ratio of ${dpr}`, () => {
    for (const run of runs) {
      it(run.name, async () => {
        const driven = await openPage(env, { dpr, clock: true, record: false, initScript: seededRandom });
        const whole = await openPage(env, { dpr, clock: true, record: false, initScript: seededRandom + holdFrames });
        try {
          await run.drive(driven);
          await driven.evaluate((t) => window.__native.hostSet("target", t), run.target);
          await sendMeter(driven, meterText(run.final));
          await frames(driven, 2);
          await restartHolds(driven);
          await frames(driven, 2);

          await whole.evaluate((t) => window.__native.hostSet("target", t), run.target);
          await sendMeter(whole, meterText(run.final));
          await whole.clock.runFor(1);
          await whole.evaluate(() => window.__release());
          await frames(whole);

          const width = await driven.evaluate(() => document.getElementById("vu").width);
          const diff = pixelDiff(await canvasPixels(driven), await canvasPixels(whole), width);
          assert.equal(diff.count, 0, `differing pixels, first at ${JSON.stringify(diff.at)}`);
        } finally {
          await driven.done();
          await whole.done();
        }
      });
    }
  });
}

// A needle's shadow costs WebKit's software renderer about a millisecond, so a
// frame draws each moving part once, however many of its boxes changed: here
// each dial's needle and peak read-out both change, in boxes apart.
describe("a repainted frame", () => {
  it("draws each moved needle once", async () => {
    const page = await openPage(env, { clock: true });
    try {
      await sendMeter(page, meterText({ vuL: rmsFor(0), vuR: rmsFor(0), pkL: -8, pkR: -8 }));
      await frames(page, 3);
      await page.evaluate(() => { window.__rec.calls.length = 0; });
      await sendMeter(page, meterText({ vuL: rmsFor(2), vuR: rmsFor(2.5), pkL: -6, pkR: -5 }));
      await frames(page);
      const drawn = await page.evaluate(() => {
        const c = window.__rec.calls;
        let needles = 0;
        for (let i = 0; i + 3 < c.length; i++)
          if (c[i].fn === "moveTo" && c.slice(i + 1, i + 4).every((n) => n.fn === "lineTo")) needles++;
        const pk = c.filter((n) => n.fn === "fillText" && n.text.startsWith("PK ")).map((n) => n.text);
        return { needles, pk };
      });
      assert.deepEqual(drawn, { needles: 2, pk: ["PK -6.0 dBFS", "PK -5.0 dBFS"] });
    } finally {
      await page.done();
    }
  });
});
