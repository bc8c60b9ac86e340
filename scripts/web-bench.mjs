// Cost of one frame of the editor page in headless Chromium, at pixel ratios
// 1 and 2, while "meter" frames arrive every 16 ms with moving values.
// Reports the median and 95th percentile of the animation-frame callback's
// time: "script" is the callback alone; "flushed" adds a one-pixel read-back
// that makes the browser rasterise the canvas before the clock stops.
// Usage: node scripts/web-bench.mjs [FRAMES]   (default 600)
import { launch, openPage } from "../tests/web/harness.js";

const frames = Number(process.argv[2] || 600);

function timer(flush) {
  const times = [];
  window.__frameTimes = times;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const t0 = performance.now();
    cb(t);
    if (flush) document.getElementById("vu").getContext("2d").getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  });
  let n = 0;
  setInterval(() => {
    if (!window.__JUCE__ || !window.__JUCE__.backend) return;
    const s = Math.sin(n++ / 20);
    const f = {
      vuL: 0.05 + 0.04 * s, vuR: 0.05 - 0.04 * s, pkL: -6 + 5 * s, pkR: -8 - 5 * s,
      lufsST: -14 + 2 * s, lufsI: -14.2, tpL: -1 + s, tpR: -2, lra: 5.5,
    };
    window.__JUCE__.backend.emitByBackend("meter", JSON.stringify(JSON.stringify(f)));
  }, 16);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95) };
};

const env = await launch();
try {
  for (const dpr of [1, 2]) {
    const row = {};
    for (const flush of [false, true]) {
      const page = await openPage(env, { dpr, record: false, initScript: `(${timer.toString()})(${flush});` });
      // The page also holds the target chip, so every display element draws.
      await page.evaluate(() => window.__native.hostSet("target", 1));
      await page.waitForFunction((n) => window.__frameTimes.length >= n, frames + 60, { timeout: 120000, polling: 250 });
      const times = await page.evaluate(() => window.__frameTimes.slice(60));
      row[flush ? "flushed" : "script"] = stats(times.slice(0, frames));
      await page.done();
    }
    const f = (x) => x.toFixed(3);
    console.log(`dpr ${dpr}: script median ${f(row.script.median)} ms (p95 ${f(row.script.p95)}), ` +
      `flushed median ${f(row.flushed.median)} ms (p95 ${f(row.flushed.p95)}) over ${frames} frames`);
  }
} finally {
  await env.close();
}
