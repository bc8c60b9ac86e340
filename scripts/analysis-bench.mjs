// Cost of the page's file analysis in headless Chromium, beside ffmpeg's
// ebur128 filter on the same file. The file: 10 minutes of stereo 48 kHz
// 16-bit WAV (tones and noise at changing levels, in build/analysis-bench/).
// Per run it reports, from the drop to the result:
//   total        reading, decoding (with the decoder's resampling to the
//                context's rate) and the measurement
//   measurement  wall time of computeIntegratedLUFS, its zero-delay yields
//                included (the browser clamps nested zero-delay timers to 4 ms)
//   script       the measurement's own script time: the wall time less the
//                yields, that is the slices, the progress updates and the gating
//   frame gap    the longest gap between two frames of the live display while
//                the measurement runs ("meter" events arrive every 16 ms), and
//                beside it the longest from the drop on, when the browser's
//                hand-over of the decoded buffer holds up the page's thread
// and for ffmpeg the wall time of `-af ebur128` and of `-af anull` (decoding
// and the pipeline alone) on the same file.
// Usage: node scripts/analysis-bench.mjs [RUNS]   (default 3)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage, exposeModule } from "../tests/web/harness.js";
import { encodeWav } from "../tests/web/wav.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const runs = Number(process.argv[2] || 3);
execFileSync("bash", [path.join(root, "scripts/setup.sh"), "--packages", "ffmpeg"], { stdio: "inherit" });

const RATE = 48000, SECONDS = 600;
const dir = path.join(process.env.TARNWICK_BUILD_DIR || path.join(root, "build"), "analysis-bench");
const wavPath = path.join(dir, "bench.wav");
fs.mkdirSync(dir, { recursive: true });
{
  const n = RATE * SECONDS;
  const chans = [new Float32Array(n), new Float32Array(n)];
  let s = 0x1234567;
  for (let i = 0; i < n; i++) {
    s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
    const amp = 10 ** ([-16, -23, -30, -12, -45][Math.floor(i / (RATE * 7)) % 5] / 20);
    const noise = (s >>> 0) / 2 ** 32 - 0.5;
    chans[0][i] = amp * (0.7 * Math.sin(2 * Math.PI * 440 * i / RATE) + 0.6 * noise);
    chans[1][i] = amp * (0.7 * Math.sin(2 * Math.PI * 97 * i / RATE) - 0.6 * noise);
  }
  fs.writeFileSync(wavPath, encodeWav(chans, RATE, 16));
}
const wav = fs.readFileSync(wavPath);

// Timestamps of every animation frame, the yields of zero-delay timers after
// the decoding, the end of the decoding and the result; "meter" events as the
// editor sends them.
function instruments() {
  const m = { frames: [], yields: 0, decoded: null, done: null };
  window.__bench = m;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => { m.frames.push(performance.now()); cb(t); });
  const st = window.setTimeout.bind(window);
  window.setTimeout = (fn, delay, ...args) => {
    if (delay !== 0 || m.decoded === null || m.done !== null) return st(fn, delay, ...args);
    const t0 = performance.now();
    return st(() => { m.yields += performance.now() - t0; fn(...args); }, 0);
  };
  const decode = AudioContext.prototype.decodeAudioData;
  AudioContext.prototype.decodeAudioData = function (data, ok, err) {
    return decode.call(this, data, (buf) => { m.decoded = performance.now(); ok(buf); }, err);
  };
  const desc = Object.getOwnPropertyDescriptor(Node.prototype, "textContent");
  Object.defineProperty(Node.prototype, "textContent", {
    ...desc,
    set(v) {
      if (this.id === "dropMain" && m.decoded !== null && m.done === null && String(v).endsWith(" LUFS")) m.done = performance.now();
      desc.set.call(this, v);
    },
  });
  // Keeps the chosen file for the measured runs, which drop it on the page.
  window.addEventListener("change", (e) => { if (e.target.files && e.target.files[0]) window.__file = e.target.files[0]; }, true);
  let k = 0;
  setInterval(() => {
    if (!window.__JUCE__ || !window.__JUCE__.backend) return;
    const s = Math.sin(k++ / 20);
    const f = { vuL: 0.05 + 0.04 * s, vuR: 0.05 - 0.04 * s, pkL: -6 + 5 * s, pkR: -8 - 5 * s,
      lufsST: -14 + 2 * s, lufsI: -14.2, tpL: -1 + s, tpR: -2, lra: 5.5 };
    window.__JUCE__.backend.emitByBackend("meter", JSON.stringify(JSON.stringify(f)));
  }, 16);
}

function ffmpeg(filter) {
  const t0 = performance.now();
  const r = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", wavPath, "-af", filter, "-f", "null", "-"], { encoding: "utf8" });
  const ms = performance.now() - t0;
  if (r.status !== 0) throw new Error(`ffmpeg ${filter}: ${r.stderr}`);
  const i = /I:\s+(-?[\d.]+) LUFS/.exec(r.stderr.split("Summary:").pop() || "");
  return { ms, lufs: i ? Number(i[1]) : null };
}

const env = await launch();
const f = (x) => x.toFixed(0).padStart(6);
try {
  const page = await openPage(env, { height: 560, record: false, initScript: `(${instruments.toString()})();` });
  await exposeModule(page, ["analyzeFile"]);
  // The file reaches the page through its file input, as a chosen file does;
  // that first analysis warms the page up and is not counted.
  await page.setInputFiles("#fileInput", wavPath);
  await page.waitForFunction(() => window.__bench.done !== null, null, { timeout: 300000, polling: 500 });
  console.log(`${SECONDS / 60} min stereo ${RATE} Hz 16-bit WAV, ${(wav.length / 1048576).toFixed(1)} MiB; ` +
    `context rate ${await page.evaluate(() => { const a = new AudioContext(); a.close(); return a.sampleRate; })} Hz`);
  for (let r = 0; r < runs; r++) {
    const res = await page.evaluate(async () => {
      const m = window.__bench;
      Object.assign(m, { frames: [], yields: 0, decoded: null, done: null });
      const t0 = performance.now();
      const dt = new DataTransfer();
      dt.items.add(window.__file);
      document.body.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
      while (m.done === null) await new Promise((resolve) => setTimeout(resolve, 50));
      // Longest gap from a frame at or after `from` until the next frame,
      // up to the first frame after `to`.
      const longest = (from, to) => {
        let g = 0;
        for (let i = 1; i < m.frames.length; i++) {
          if (m.frames[i - 1] >= from && m.frames[i - 1] <= to) g = Math.max(g, m.frames[i] - m.frames[i - 1]);
        }
        return g;
      };
      // The measurement starts when the decoded buffer arrives; the gap that
      // its hand-over causes belongs to the decoding.
      return { total: m.done - t0, measure: m.done - m.decoded, script: m.done - m.decoded - m.yields,
        gap: longest(m.decoded, m.done), gapAll: longest(t0, m.done),
        result: document.getElementById("dropMain").textContent };
    });
    console.log(`page run ${r + 1}: total ${f(res.total)} ms, measurement ${f(res.measure)} ms, script ${f(res.script)} ms, ` +
      `longest frame gap ${res.gap.toFixed(1)} ms (${res.gapAll.toFixed(0)} ms with reading and decoding), result ${res.result}`);
  }
  for (let r = 0; r < runs; r++) {
    const e = ffmpeg("ebur128");
    const a = ffmpeg("anull");
    console.log(`ffmpeg run ${r + 1}: -af ebur128 ${f(e.ms)} ms, -af anull ${f(a.ms)} ms (filter alone about ${f(e.ms - a.ms)} ms), I ${e.lufs} LUFS`);
  }
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await env.close().catch(() => {});
}
