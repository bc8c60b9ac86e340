// Live values: "meter" frames, needles, holds, OVER lamps, numeric display.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  launch, openPage, sendMeter, meterText, oneFrame, readFrame, displayValues, chipOf, pkTexts,
} from "./harness.js";

let env, page;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

// RMS of a steady sine that reads `vu` on the needles at reference `ref`.
const rmsFor = (vu, ref = -18) => Math.pow(10, (vu + ref) / 20) / Math.SQRT2;
const frameAfter = async (p, payload) => {
  await sendMeter(p, payload);
  return readFrame(await oneFrame(p));
};
const WHITE = "#eef1f5", GREEN = "#6ecf78", AMBER = "#e6a55e", RED = "#e8604d";

describe("needles follow the VU scale", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  it("starts at the left stop with empty fields before any frame", async () => {
    const f = readFrame(await oneFrame(page));
    assert.deepEqual(f.needles.map((n) => +n.deg.toFixed(2)), [-50, -50]);
    assert.deepEqual(pkTexts(f), ["PK -∞ dBFS", "PK -∞ dBFS"]);
    assert.deepEqual(f.lamps, [false, false]);
    assert.deepEqual(displayValues(f).map((v) => v.text), ["-∞", "-∞", "-∞", "—"]);
  });

  const cases = [
    { vu: -20, deg: -42.92 }, { vu: -10, deg: -27.61 }, { vu: -3, deg: 0.12 },
    { vu: 0, deg: 20.79 }, { vu: 3, deg: 50 }, { vu: 9, deg: 50 },
  ];
  for (const { vu, deg } of cases) {
    it(`${vu} VU at -18 dBFS reference points at ${deg}°`, async () => {
      const f = await frameAfter(page, meterText({ vuL: rmsFor(vu), vuR: rmsFor(-20) }));
      assert.ok(Math.abs(f.needles[0].deg - deg) < 0.01, `left ${f.needles[0].deg}`);
      assert.ok(Math.abs(f.needles[1].deg + 42.92) < 0.01, `right ${f.needles[1].deg}`);
      assert.ok(Math.abs(f.needles[0].len - 1.01 * 133.80) < 0.02);
    });
  }

  it("silence rests at the left stop; the reference moves the scale", async () => {
    let f = await frameAfter(page, meterText({ vuL: 0, vuR: rmsFor(0, -12) }));
    assert.ok(Math.abs(f.needles[0].deg + 50) < 0.01);
    await page.evaluate(() => window.__native.hostSet("reference", -12));
    f = readFrame(await oneFrame(page));
    assert.ok(Math.abs(f.needles[1].deg - 20.79) < 0.01, `right ${f.needles[1].deg}`);
    await page.evaluate(() => window.__native.hostSet("reference", -18));
  });
});

describe("frame parsing", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  it("takes JSON text and an already decoded record alike", async () => {
    const v = { vuL: 0.1, vuR: 0.2, pkL: -3, pkR: -4, lufsST: -11.25, lufsI: -12.5, tpL: -2.5, tpR: -3.5, lra: 4.5 };
    const fromText = await frameAfter(page, meterText(v));
    // A second page, with its own paused clock: a reload would leave the clock
    // running freely, and a frame could then land twice in one recording.
    const fresh = await openPage(env, { clock: true });
    const fromObject = await frameAfter(fresh, { ...v });
    await fresh.done();
    assert.deepEqual(displayValues(fromObject), displayValues(fromText));
    assert.deepEqual(displayValues(fromText).map((d) => d.text), ["-11.3", "-12.5", "-2.5", "4.5"]);
    assert.deepEqual(fromObject.needles.map((n) => n.deg.toFixed(3)), fromText.needles.map((n) => n.deg.toFixed(3)));
  });

  it("reads missing tpL, tpR and lra as empty, without lowering the true-peak maximum", async () => {
    await page.mouse.click(350, 280); // TRUE PEAK: forget the earlier maximum
    await sendMeter(page, meterText({ tpL: -5, tpR: -6, lra: 3 }));
    await oneFrame(page);
    const f = await frameAfter(page, JSON.stringify({ vuL: 0, vuR: 0, pkL: -100, pkR: -100, lufsST: -20, lufsI: -21 }));
    assert.deepEqual(displayValues(f).map((d) => d.text), ["-20.0", "-21.0", "-5.0", "—"]);
  });

  for (const bad of ['{"vuL":0.5,', "not json", "", "null", "[1,2]", "42"]) {
    it(`ignores the malformed payload ${JSON.stringify(bad)}`, async () => {
      await sendMeter(page, meterText({ lufsST: -9.87 }));
      const f = await frameAfter(page, bad);
      assert.equal(displayValues(f)[0].text, "-9.9");
      assert.deepEqual(page.errors, []);
    });
  }
});

describe("numeric display", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  const loudness = [
    { lufsST: -300, lufsI: -200, lra: -1, want: ["-∞", "-∞", "—"] },
    { lufsST: -199.99, lufsI: -0.04, lra: 0, want: ["-200.0", "-0.0", "0.0"] },
    { lufsST: -23.45, lufsI: 2.25, lra: 12.36, want: ["-23.4", "2.3", "12.4"] },
  ];
  for (const { want, ...v } of loudness) {
    it(`shows ${want.join(" / ")}`, async () => {
      const d = displayValues(await frameAfter(page, meterText(v)));
      assert.deepEqual([d[0].text, d[1].text, d[3].text], want);
    });
  }

  it("draws values, units, labels and marks in their fonts and places", async () => {
    const f = await frameAfter(page, meterText({ lufsST: -14 }));
    const v = f.texts.find((t) => t.text === "-14.0");
    assert.equal(v.font, '600 22px Inter, "Helvetica Neue", Arial, sans-serif');
    assert.equal(v.fill, WHITE);
    const unit = f.texts.filter((t) => t.text === "LUFS")[0];
    assert.equal(unit.font.startsWith("500 9px Inter"), true);
    assert.ok(unit.x > 30 + 6 + 20, "unit follows the measured value");
    for (const [label, x] of [["SHORT TERM", 30], ["INTEGRATED", 162], ["TRUE PEAK", 294], ["LOUDNESS RANGE", 426]]) {
      const l = f.text(label);
      assert.deepEqual([l.x, l.y, l.spacing], [x, 305, "1.8px"]);
      assert.ok(l.font.startsWith('600 7px "Barlow Semi Condensed"'));
    }
    assert.deepEqual(f.texts.filter((t) => t.text === "⟲").map((t) => [t.x, t.y, t.align]), [[268, 306, "right"], [400, 306, "right"]]);
  });

  // Target -14 (Streaming): colour and chip follow the unrounded difference.
  const targetCases = [
    { lufsI: -13.5, color: GREEN, chip: "TGT -14 Δ+0.5", chipFill: "rgba(110, 207, 120, 0.7)" },
    { lufsI: -14.5, color: GREEN, chip: "TGT -14 Δ-0.5", chipFill: "rgba(110, 207, 120, 0.7)" },
    { lufsI: -13.49, color: AMBER, chip: "TGT -14 Δ+0.5", chipFill: "rgba(230, 165, 94, 0.7)" },
    { lufsI: -13.46, color: AMBER, chip: "TGT -14 Δ+0.5", chipFill: "rgba(230, 165, 94, 0.7)" },
    { lufsI: -14.51, color: WHITE, chip: "TGT -14 Δ-0.5", chipFill: "rgba(150, 160, 175, 0.55)" },
    { lufsI: -14.03, color: GREEN, chip: "TGT -14 Δ-0.0", chipFill: "rgba(110, 207, 120, 0.7)" },
    { lufsI: -14, color: GREEN, chip: "TGT -14 Δ+0.0", chipFill: "rgba(110, 207, 120, 0.7)" },
    { lufsI: -300, color: WHITE, chip: "TGT -14", chipFill: "rgba(150, 160, 175, 0.55)" },
  ];
  it("compares integrated loudness with the target at the ±0.5 LU edges", async () => {
    await page.evaluate(() => window.__native.hostSet("target", 1));
    for (const c of targetCases) {
      const f = await frameAfter(page, meterText({ lufsI: c.lufsI }));
      const chip = chipOf(f);
      assert.deepEqual([displayValues(f)[1].fill, chip.text, chip.fill], [c.color, c.chip, c.chipFill], `lufsI ${c.lufsI}`);
      assert.deepEqual([chip.x, chip.y, chip.align], [268, 266, "right"]);
    }
    await page.evaluate(() => window.__native.hostSet("target", 3));
    assert.equal(chipOf(await frameAfter(page, meterText({ lufsI: -20 }))).text, "TGT -23 Δ+3.0");
    await page.evaluate(() => window.__native.hostSet("target", 0));
    const off = await frameAfter(page, meterText({ lufsI: -20 }));
    assert.equal(chipOf(off), undefined);
    assert.equal(displayValues(off)[1].fill, WHITE);
  });

  // The maximum never falls by itself, so each case starts from a click on
  // the TRUE PEAK field.
  const tpCases = [
    { tp: -0.96, text: "-1.0", fill: RED }, { tp: -1.04, text: "-1.0", fill: WHITE },
    { tp: -1, text: "-1.0", fill: WHITE }, { tp: 0.04, text: "+0.0", fill: RED },
    { tp: 0, text: "0.0", fill: RED }, { tp: -99, text: "-∞", fill: WHITE },
  ];
  it("shows the true-peak maximum with its red threshold above -1.0 dBTP", async () => {
    for (const c of tpCases) {
      await sendMeter(page, meterText({ tpL: c.tp, tpR: -100 }));
      await page.mouse.click(350, 280);
      const d = displayValues(await frameAfter(page, meterText({ tpL: -100, tpR: c.tp })));
      assert.deepEqual(d[2], { text: c.text, fill: c.fill }, `tp ${c.tp}`);
    }
    await frameAfter(page, meterText({ tpL: -3 }));
    const held = displayValues(await frameAfter(page, meterText({ tpL: -40, tpR: -50 })));
    assert.equal(held[2].text, "-3.0", "the maximum holds when the peaks fall");
  });
});

describe("peak hold and OVER lamp", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  const pkLeft = (f) => parseFloat(pkTexts(f)[0].slice(3));

  it("holds 1.2 s, then falls 12 dB/s down to the current peak", async () => {
    await sendMeter(page, meterText({ pkL: -6, pkR: -6 }));
    await page.clock.runFor(200);
    await sendMeter(page, meterText({ pkL: -20, pkR: -6 }));
    const pkAfter = async (ms) => {
      await page.clock.runFor(ms);
      return pkLeft(readFrame(await oneFrame(page)));
    };
    // Times from the arrival of the -20 frame, give or take a frame.
    assert.equal(await pkAfter(1100), -6, "held at 1.1 s");
    const at1_3 = await pkAfter(183);
    assert.ok(at1_3 < -6 && at1_3 > -8, `falling at 1.3 s: ${at1_3}`);
    const at1_7 = await pkAfter(383);
    assert.ok(Math.abs(at1_7 - -12) < 0.5, `12 dB/s: ${at1_7} at 1.7 s`);
    assert.equal(await pkAfter(800), -20, "meets the current peak");
    assert.equal(await pkAfter(500), -20, "and stays there");
  });

  it("advances at most 0.1 s per frame after a long gap", async () => {
    await sendMeter(page, meterText({ pkL: -3 }));
    await oneFrame(page);
    await sendMeter(page, meterText({ pkL: -30 }));
    await oneFrame(page);
    // One jump of 10 s: the timers fire once, with a single late frame.
    await page.clock.fastForward(10000);
    assert.equal(pkLeft(readFrame(await oneFrame(page))), -3);
  });

  const lampCases = [
    { pk: -0.01, text: "PK -0.0 dBFS", lit: false },
    { pk: 0, text: "PK 0.0 dBFS", lit: true },
    { pk: 0.3, text: "PK +0.3 dBFS", lit: true },
    { pk: -99, text: "PK -∞ dBFS", lit: false },
  ];
  it("lights OVER when the held peak reaches 0 dBFS", async () => {
    for (const c of lampCases) {
      await page.mouse.click(100, 100); // clears both holds
      const f = await frameAfter(page, meterText({ pkL: c.pk, pkR: c.pk }));
      assert.deepEqual(pkTexts(f), [c.text, c.text]);
      assert.deepEqual(f.lamps, [c.lit, c.lit], `pk ${c.pk}`);
    }
  });

  it("a click on either dial drops both holds to the current peaks", async () => {
    await sendMeter(page, meterText({ pkL: -2, pkR: -4 }));
    await oneFrame(page);
    await sendMeter(page, meterText({ pkL: -30, pkR: -40 }));
    assert.deepEqual(pkTexts(readFrame(await oneFrame(page))), ["PK -2.0 dBFS", "PK -4.0 dBFS"]);
    await page.mouse.click(400, 100);
    assert.deepEqual(pkTexts(readFrame(await oneFrame(page))), ["PK -30.0 dBFS", "PK -40.0 dBFS"]);
  });
});

describe("frame loop while hidden", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  // Frames are counted as they start, whatever they repaint: every request
  // the page makes goes through these two wrappers.
  const framesIn = async (ms) => {
    await page.evaluate(() => { window.__frames = 0; });
    await page.clock.runFor(ms);
    return page.evaluate(() => window.__frames);
  };

  it("runs on animation frames while visible and on a 33 ms timer while hidden", async () => {
    await page.evaluate(() => {
      const raf = window.requestAnimationFrame.bind(window), timeout = window.setTimeout.bind(window);
      window.requestAnimationFrame = (cb) => raf((t) => { window.__frames++; cb(t); });
      window.setTimeout = (cb, ms) => timeout(ms === 33 ? () => { window.__frames++; cb(); } : cb, ms);
    });
    await page.clock.runFor(17); // the frame already requested, before the wrappers
    const visible = await framesIn(330);
    assert.ok(visible >= 19 && visible <= 21, `visible ${visible}`);
    await page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      window.requestAnimationFrame = () => { throw new Error("no animation frames while hidden"); };
    });
    await page.clock.runFor(17); // the frame already requested
    const hidden = await framesIn(330);
    assert.ok(hidden >= 9 && hidden <= 10, `hidden ${hidden}`);
    assert.deepEqual(page.errors, []);
  });
});
