// The document, its resources and fonts, the layout and the static dial faces.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, openPage, takeRec } from "./harness.js";
import { WEB_DIR } from "./server.js";

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

describe("the file", () => {
  const bytes = fs.readFileSync(path.join(WEB_DIR, "index.html"));
  const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);

  it("is UTF-8 with CRLF line ends only", () => {
    assert.equal(/(^|[^\r])\n/.test(text), false, "a bare LF");
    assert.equal(/\r(?!\n)/.test(text), false, "a bare CR");
  });

  it("holds one inline style sheet and one inline module script", () => {
    assert.equal(text.match(/<style[\s>]/g).length, 1);
    const scripts = text.match(/<script[^>]*>/g);
    assert.deepEqual(scripts, ['<script type="module">']);
    assert.equal(/<link\b/.test(text), false);
  });
});

describe("start-up", () => {
  let page;
  before(async () => { page = await openPage(env); });
  after(async () => { await page.done(); });

  it("loads only resource-table paths and the four fonts", async () => {
    assert.deepEqual(env.server.misses.filter((p) => p !== "/favicon.ico"), []);
    const fonts = await page.evaluate(() => Array.from(document.fonts, (f) => `${f.family} ${f.weight} ${f.status}`).sort());
    assert.deepEqual(fonts, [
      "Barlow Semi Condensed 500 loaded", "Barlow Semi Condensed 600 loaded",
      "Barlow Semi Condensed 700 loaded", "Inter 100 900 loaded",
    ]);
    assert.ok(page.logs.includes("Tarnwick UI initialized"));
    assert.deepEqual(page.errors, []);
  });

  it("draws Inter's digits at one width, with its own Δ and ∞", async () => {
    const m = await page.evaluate(() => {
      const g = document.createElement("canvas").getContext("2d");
      const width = (font, s) => { g.font = font; return g.measureText(s).width; };
      return {
        digits: [..."0123456789"].map((d) => width("600 22px 'Inter'", d)),
        fallbackDigits: [..."0123456789"].map((d) => width("600 22px 'Helvetica Neue', Arial, sans-serif", d)),
        inInter: ["Δ", "∞", "7"].map((c) => document.fonts.check("600 22px 'Inter'", c)),
      };
    });
    assert.equal(new Set(m.digits).size, 1, `digit widths ${m.digits}`);
    assert.notDeepEqual(m.digits, m.fallbackDigits, "Inter really drew them");
    assert.deepEqual(m.inInter, [true, true, true]);
  });

  it("cancels context menus and drags of page elements", async () => {
    const prevented = await page.evaluate(() => ["contextmenu", "dragstart"].map((type) => {
      const e = new MouseEvent(type, { bubbles: true, cancelable: true });
      document.getElementById("refKnob").dispatchEvent(e);
      return e.defaultPrevented;
    }));
    assert.deepEqual(prevented, [true, true]);
  });
});

describe("layout at 560 × 360 and a pixel ratio of 1.5", () => {
  let page, rec, frame;
  before(async () => {
    page = await openPage(env, { dpr: 1.5, clock: true });
    rec = await takeRec(page);
    frame = await page.evaluate(() => window.__rec.frameCanvas);
    // The start-up builds the layers twice (before and after the fonts); the
    // last build begins with the faceplate's print band.
    const last = rec.findLastIndex((c) => c.fn === "fillText" && c.text === "TARNWICK");
    rec = rec.filter((c, i) => c.canvas === "vu" || i >= last);
  });
  after(async () => { await page.done(); });

  const R = 102.5 / Math.sin(50 * Math.PI / 180);
  const texts = () => rec.filter((c) => c.fn === "fillText");
  const staticText = (s) => texts().filter((c) => c.canvas !== "vu" && c.canvas !== frame && c.text === s);
  const pivots = [[144.5, 215.8], [415.5, 215.8]];

  it("sizes the backing stores to the pixel ratio and blits them one to one", async () => {
    const size = await page.evaluate(() => [document.getElementById("vu").width, document.getElementById("vu").height]);
    assert.deepEqual(size, [840, 540]);
    // The first frame after the start-up composes and copies the whole canvas.
    const blits = rec.filter((c) => c.fn === "drawImage" && (c.canvas === "vu" || c.canvas === frame));
    assert.deepEqual(blits.slice(0, 3).map((b) => [b.canvas === "vu", b.w, b.h, b.scale, b.area]),
      [false, false, true].map((toCanvas) => [toCanvas, 840, 540, 1, [0, 0, 840, 540]]));
  });

  it("places dials, pivots, prints and display in CSS pixels", () => {
    const hubs = rec.filter((c) => c.canvas === frame && c.fn === "arc" && c.r === 7.5 && c.a0 === 0).slice(0, 2);
    assert.deepEqual(hubs.map((h) => [h.x, +h.y.toFixed(6)]), pivots);
    const pk = texts().filter((c) => c.canvas === frame && c.text.startsWith("PK ")).slice(0, 2);
    assert.deepEqual(pk.map((c) => [c.x, c.y, c.scale]), [[29, 220, 1.5], [300, 220, 1.5]]);
    assert.deepEqual(pk[0].font, '600 11px "Barlow Semi Condensed", "Avenir Next Condensed", "Helvetica Neue", sans-serif');
    const labels = ["SHORT TERM", "INTEGRATED", "TRUE PEAK", "LOUDNESS RANGE"].map((l) => texts().find((c) => c.text === l));
    assert.deepEqual(labels.map((c) => [c.x, c.y]), [[30, 305], [162, 305], [294, 305], [426, 305]]);
    assert.deepEqual(staticText("L").map((c) => [c.x, c.y]), [[29, 38.7], [29, 38]]);
    assert.deepEqual(staticText("OVER").map((c) => [c.x, c.y, c.align]), [[243, 38.7, "right"], [243, 38, "right"], [514, 38.7, "right"], [514, 38, "right"]]);
    assert.deepEqual(staticText("TARNWICK").map((c) => [c.x, c.y, c.spacing]), [[16, 346, "3px"]]);
    assert.deepEqual(staticText("QUORVALE").map((c) => [c.x, c.y, c.align]), [[520, 346, "right"]]);
    assert.deepEqual(staticText("QUORVALE · TW-1").map((c) => [c.x, c.y]), [[260, 220], [531, 220]]);
  });

  // Angles from the scale's own definition: +3 VU is full deflection, the
  // deflection follows amplitude, percent marks divide the 0 VU deflection.
  const dbMarks = [["-20", -42.92], ["-10", -27.61], ["-7", -18.38], ["-5", -10.19], ["-3", 0.12], ["0", 20.79], ["+3", 50]];
  const pctMarks = [["0", -50], ["20", -35.84], ["40", -21.68], ["60", -7.52], ["80", 6.64], ["100", 20.79]];
  const angleAt = (c, [cx, cy]) => Math.atan2(c.x - cx, cy - c.y) * 180 / Math.PI;

  it("numbers the dB scale at R + 12 and the percent scale at R − 27, on both dials", () => {
    for (const [marks, r, size] of [[dbMarks, R + 12, 12], [pctMarks, R - 27, 7]]) {
      for (const [label, deg] of marks) {
        const found = staticText(label).filter((c) => c.font.startsWith(`${size === 12 ? 600 : 500} ${size}px`));
        assert.equal(found.length, 2, `${label} at ${size}px`);
        found.forEach((c, i) => {
          assert.ok(Math.abs(angleAt(c, pivots[i]) - deg) < 0.01, `${label}: ${angleAt(c, pivots[i])}`);
          assert.ok(Math.abs(Math.hypot(c.x - pivots[i][0], c.y - pivots[i][1]) - r) < 0.01);
          assert.equal(c.fill, size === 12 ? (deg >= 20 ? "#b23a31" : "#2a2218") : "rgba(60, 48, 30, 0.78)");
        });
      }
    }
    const vu = staticText("VU");
    assert.deepEqual(vu.map((c) => [c.x, +c.y.toFixed(3), c.font]), pivots.map(([x, y]) => [x, +(y - 0.3 * R).toFixed(3), "italic bold 22px \"Times New Roman\", Georgia, serif"]));
  });

  it("keeps the canvas and its layers when the window grows for the drawer", async () => {
    await page.setViewportSize({ width: 560, height: 560 });
    await page.clock.runFor(50);
    const after = await takeRec(page);
    assert.equal(after.filter((c) => c.canvas !== "vu" && c.fn === "fillText").length, 0, "no rebuild");
    assert.deepEqual(await page.evaluate(() => document.getElementById("vu").height), 540);
  });
});
