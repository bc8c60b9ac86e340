// The file analysis against references: the EBU loudness test signals as
// WAV files through the whole analysis, and the page's K-weighting and gating
// against the native meter's filter design (tests/web/KWeightReference.cpp,
// built by scripts/test-web.sh).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage, exposeModule } from "./harness.js";
import { pageAudioScript } from "./wav.js";
import { WEB_DIR } from "./server.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const REFERENCE = path.join(process.env.TARNWICK_BUILD_DIR || path.join(ROOT, "build"), "tests/kweight_reference");

// Two pages, so that files of both rates are decoded at the same time: the
// decoder's resampling of the 48 kHz files takes most of this file's time.
let env, page, page2;
before(async () => {
  env = await launch();
  [page, page2] = await Promise.all([0, 1].map(async () => {
    const p = await openPage(env, { height: 560, record: false, initScript: pageAudioScript });
    await exposeModule(p, ["computeIntegratedLUFS", "kweight", "kwSquares"]);
    return p;
  }));
});
after(async () => { await env.close(); });

// Integrated loudness of a stereo 1 kHz sine through level segments, taking
// each level in dBFS as its loudness in LUFS (the standard's calibration),
// gated on 400 ms blocks every 100 ms.
function idealIntegrated(segments) {
  const subs = segments.flatMap(([db, sec]) => Array(Math.round(sec * 10)).fill(10 ** ((db + 0.691) / 10)));
  const L = (z) => -0.691 + 10 * Math.log10(z);
  const blocks = subs.slice(3).map((_, j) => (subs[j] + subs[j + 1] + subs[j + 2] + subs[j + 3]) / 4);
  const mean = (zs) => zs.reduce((a, b) => a + b, 0) / zs.length;
  const abs = blocks.filter((z) => L(z) >= -70);
  return L(mean(abs.filter((z) => L(z) >= L(mean(abs)) - 10)));
}

describe("EBU reference signals", () => {
  const cases = [
    ["Tech 3341 case 1", [[-23, 20]], -23],
    ["Tech 3341 case 2", [[-33, 20]], -33],
    ["Tech 3341 case 3", [[-36, 10], [-23, 60], [-36, 10]], -23],
    ["Tech 3341 case 4", [[-72, 10], [-36, 10], [-23, 60], [-36, 10], [-72, 10]], -23],
    ["Tech 3341 case 5", [[-26, 20], [-20, 20.1], [-26, 20]], -23],
    // Tech 3342 states loudness range only; these expect the gating of its levels.
    ["Tech 3342 case 1", [[-20, 20], [-30, 20]]],
    ["Tech 3342 case 2", [[-20, 20], [-15, 20]]],
    ["Tech 3342 case 3", [[-40, 20], [-20, 20]]],
    ["Tech 3342 case 4", [[-50, 20], [-35, 20], [-20, 20], [-35, 20], [-50, 20]]],
  ];
  for (const [name, segments, standard] of cases) {
    const expected = standard ?? idealIntegrated(segments);
    if (standard !== undefined) assert.ok(Math.abs(idealIntegrated(segments) - standard) < 0.05);
    it(`${name}: ${expected.toFixed(2)} LUFS ± 0.1 as 16 and 24 bit at 44.1 and 48 kHz`, async () => {
      await Promise.all([[page, 44100], [page2, 48000]].map(async ([p, rate]) => {
        for (const bits of [16, 24]) {
          const r = await p.evaluate(async ({ name, rate, bits, segments }) => {
            const t = window.__t;
            t.drop([t.wavFile(name, t.sineSequence(rate, segments, 2, 1000), rate, bits)]);
            while (window.__mod.state.fileState === "analyzing") await new Promise((resolve) => requestAnimationFrame(resolve));
            return { ...window.__mod.state, main: document.getElementById("dropMain").textContent };
          }, { name: `${name} ${rate} ${bits}.wav`, rate, bits, segments });
          assert.equal(r.fileState, "done");
          assert.ok(Math.abs(r.fileLufs - expected) <= 0.1, `${rate} Hz ${bits} bit: ${r.fileLufs}`);
          assert.equal(r.main, `${r.fileLufs.toFixed(1)} LUFS`);
        }
      }));
    });
  }
});

// Deterministic long material, different in each channel: noise and tones
// at levels that the absolute and the relative gate both cut, steps, fades and
// stretches of digital silence.
function mixedMaterial(seconds, rate) {
  const n = seconds * rate;
  const chans = [new Float32Array(n), new Float32Array(n)];
  let s = 0x2545f491;
  const rnd = () => { s ^= s << 13; s ^= s >>> 17; s ^= s << 5; return (s >>> 0) / 2 ** 31 - 1; };
  const levels = [-18, -75, -9, -40, -28, -100, -14, -31, -60, -22];
  for (let i = 0; i < n; i++) {
    const sec = i / rate, part = Math.floor(sec / 6) % levels.length;
    const fade = (sec % 6) / 6;
    for (let c = 0; c < 2; c++) {
      const db = part === 5 && c === 0 ? -Infinity : levels[(part + c) % levels.length];
      const tone = Math.sin(2 * Math.PI * [997, 63, 5300, 14000][(part + c) % 4] * i / rate);
      chans[c][i] = 10 ** (db / 20) * (0.6 * tone + 0.4 * rnd()) * (part % 3 === 2 ? fade : 1);
    }
  }
  return chans;
}

describe("measurement against the native filter design", () => {
  it("kweight gives the native meter's coefficients to within 4 ulps", async () => {
    const native = execFileSync(REFERENCE, ["coeffs", "44100", "48000", "96000"], { encoding: "utf8" })
      .trim().split("\n").map((l) => l.split(" ").map(Number));
    const page_ = await page.evaluate((rates) => rates.map((r) => window.__mod.kweight(r).flat()), native.map((l) => l[0]));
    const bits = (x) => new BigInt64Array(new Float64Array([x]).buffer)[0];
    native.forEach(([rate, ...coeffs], r) => {
      assert.equal(page_[r].length, 10);
      coeffs.forEach((c, k) => {
        const ulps = bits(c) - bits(page_[r][k]);
        assert.ok(ulps <= 4n && ulps >= -4n, `${rate} Hz coefficient ${k}: ${c} vs ${page_[r][k]}`);
      });
    });
  });

  // The measurement's loop runs both sections inline; mkbq is the one-section
  // filter it must equal. Nothing in the page calls mkbq, so the engine keeps
  // no reference to it in the module's scope: its source is taken from the
  // page file. Slices of odd lengths carry the states across.
  it("kwSquares equals a chain of two mkbq sections bit for bit at 44.1, 48 and 96 kHz", async () => {
    const source = /^function mkbq\(c\) \{[\s\S]*?\r?\n\}/m.exec(fs.readFileSync(path.join(WEB_DIR, "index.html"), "utf8"))[0];
    const results = await page.evaluate((source) => [44100, 48000, 96000].map((rate) => {
      const { kweight, kwSquares } = window.__mod;
      const mkbq = new Function(`return ${source}`)();
      const [pre, rlb] = kweight(rate);
      const x = new Float32Array(rate);
      let seed = 12345;
      for (let i = 0; i < x.length; i++) {
        seed = (Math.imul(seed, 1103515245) + 12345) | 0;
        x[i] = 0.5 * Math.sin(2 * Math.PI * 997 * i / rate) + (seed / 2 ** 31) * 0.25 + (i % 4801 === 0 ? 1 : 0);
      }
      const a = mkbq(pre), b = mkbq(rlb);
      const chained = [];
      let sum = 0;
      const k = Float64Array.from([...pre, ...rlb]), st = new Float64Array(4), inline = [];
      let from = 0;
      for (const len of [1, 2, 3, 4799, 10007, rate]) {
        const to = Math.min(x.length, from + len);
        for (let i = from; i < to; i++) { const y = b(a(x[i])); sum += y * y; }
        chained.push(sum);
        inline.push(kwSquares(x, from, to, k, st, inline.length ? inline[inline.length - 1] : 0));
        from = to;
      }
      return { rate, chained, inline };
    }), source);
    for (const { rate, chained, inline } of results) {
      assert.ok(chained.every((v) => Number.isFinite(v) && v > 0), `${rate} Hz: ${chained}`);
      assert.deepEqual(inline, chained, `${rate} Hz`);
    }
  });

  it("computeIntegratedLUFS equals a plain double-precision gating of the same samples to 1e-9 LU", async () => {
    const chans = mixedMaterial(60, 48000);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-material-"));
    try {
      // The page fetches the planar samples once; the mono case is its first half.
      const planar = Buffer.concat(chans.map((c) => Buffer.from(c.buffer)));
      await page.route("**/__material.f32", (route) => route.fulfill({ body: planar }));
      await page.evaluate(async () => {
        window.__material = new Float32Array(await (await fetch("/__material.f32")).arrayBuffer());
      });
      for (const [rate, nch] of [[48000, 2], [44100, 2], [96000, 1]]) {
        const file = path.join(dir, `m${rate}.f32`);
        fs.writeFileSync(file, planar.subarray(0, planar.length / 2 * nch));
        const native = Number(execFileSync(REFERENCE, ["gate", String(rate), String(nch), file], { encoding: "utf8" }));
        const lufs = await page.evaluate(({ rate, nch }) => {
          const all = window.__material, n = all.length / 2;
          const chans = Array.from({ length: nch }, (_, c) => all.subarray(c * n, (c + 1) * n));
          return window.__mod.computeIntegratedLUFS(chans, rate);
        }, { rate, nch });
        assert.ok(Number.isFinite(native) && native > -40 && native < -10, `native ${native}`);
        assert.ok(Math.abs(lufs - native) <= 1e-9, `${rate} Hz, ${nch} ch: page ${lufs}, native ${native}`);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
