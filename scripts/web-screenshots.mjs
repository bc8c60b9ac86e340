// Screenshots of the editor page with a few representative "meter" frames:
// 560 x 360 (drawer closed) and 560 x 560 (drawer open), at pixel ratios 1
// and 2. Usage: node scripts/web-screenshots.mjs [OUTPUT_DIR]
// (default build/web-screenshots). Needs the assets of make-web-assets.sh.
import fs from "node:fs";
import path from "node:path";
import { launch, openPage, sendMeter, meterText } from "../tests/web/harness.js";

const out = path.resolve(process.argv[2] || "build/web-screenshots");
fs.mkdirSync(out, { recursive: true });

// Steady sines referred to the default -18 dBFS reference: a sine of RMS r
// reads 20·log10(r·√2) + 18 VU.
const rmsFor = (vu) => Math.pow(10, (vu - 18) / 20) / Math.SQRT2;

const scenes = [
  { name: "silence", frame: null, target: 0 },
  {
    name: "program", target: 1,
    frame: { vuL: rmsFor(-3), vuR: rmsFor(-7), pkL: -6.2, pkR: -9.8, lufsST: -13.7, lufsI: -14.3, tpL: -1.4, tpR: -2.2, lra: 6.4 },
  },
  {
    name: "hot", target: 3,
    frame: { vuL: rmsFor(3.5), vuR: rmsFor(0), pkL: 0.3, pkR: -0.4, lufsST: -8.1, lufsI: -9.5, tpL: 0.8, tpR: -0.2, lra: 3.1 },
  },
];

const env = await launch();
try {
  for (const dpr of [1, 2]) {
    for (const s of scenes) {
      const page = await openPage(env, { dpr, clock: true });
      if (s.target) await page.evaluate((t) => window.__native.hostSet("target", t), s.target);
      await page.clock.runFor(50);
      if (s.frame) await sendMeter(page, meterText(s.frame));
      await page.clock.runFor(200);
      const suffix = dpr === 1 ? "" : `@${dpr}x`;
      await page.screenshot({ path: path.join(out, `${s.name}-560x360${suffix}.png`) });
      if (s.name === "program") {
        await page.click("#toolsBtn");
        await page.setViewportSize({ width: 560, height: 560 });
        await page.clock.runFor(400);
        await page.screenshot({ path: path.join(out, `${s.name}-drawer-560x560${suffix}.png`) });
      }
      await page.done();
    }
  }
} finally {
  await env.close();
}
console.log(`screenshots in ${out}`);
