// The drop zone's file analysis: choosing and dropping, the analysis's states
// and early ends. The reference signals are in reference.test.js.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, exposeModule } from "./harness.js";
import { encodeWav, sineSequence, pageAudioScript } from "./wav.js";

let env, page;
const msgs = [];
before(async () => {
  env = await launch();
  page = await openPage(env, { height: 560, record: false, initScript: pageAudioScript });
  page.on("console", (m) => msgs.push({ type: m.type(), text: m.text() }));
  await exposeModule(page, ["analyzeFile"]);
});
after(async () => { await env.close(); });

const zone = () => page.evaluate(() => ({
  main: document.getElementById("dropMain").textContent,
  sub: document.getElementById("dropSub").textContent,
  cls: [...document.getElementById("dropZone").classList].sort().join(" "),
}));
const state = () => page.evaluate(() => window.__mod.state);
const contexts = () => page.evaluate(() => ({ ...window.__t.contexts }));
const heights = () => page.evaluate(() => window.__native.pageEvents("setHeight"));
const texts = () => page.evaluate(() => window.__t.texts.slice());
const clearTexts = () => page.evaluate(() => { window.__t.texts.length = 0; });

// Waits until the newest analysis has ended and every audio context made so
// far has been closed (older analyses close theirs when they end).
async function settled() {
  await page.waitForFunction(() => window.__mod.state.fileState !== "analyzing" &&
    window.__t.contexts.created === window.__t.contexts.closed, null, { timeout: 60000 });
  return { ...(await state()), ...(await zone()) };
}

// Builds a sine file in the page and drops it on the page.
async function dropSine(name, { rate = 48000, bits = 16, nch = 2, freq = 997, segments = [[-20, 2]] } = {}) {
  await page.evaluate(({ name, rate, bits, nch, freq, segments }) => {
    const t = window.__t;
    t.drop([t.wavFile(name, t.sineSequence(rate, segments, nch, freq), rate, bits)]);
  }, { name, rate, bits, nch, freq, segments });
}

describe("choosing and dropping", () => {
  it("a drag opens the drawer once; leaving keeps it open; a drop without files changes no state", async () => {
    assert.equal((await state()).drawerOpen, false);
    const fire = (type, target = "body", related = null) => page.evaluate(([type, target, related]) => {
      const e = new DragEvent(type, {
        bubbles: true, cancelable: true, dataTransfer: new DataTransfer(),
        relatedTarget: related && document.getElementById(related),
      });
      (target === "body" ? document.body : document.getElementById(target)).dispatchEvent(e);
      return e.defaultPrevented;
    }, [type, target, related]);
    assert.equal(await fire("dragenter", "vu"), true);
    assert.equal(await fire("dragover", "vu"), true);
    assert.deepEqual(await heights(), [560]);
    assert.equal((await zone()).cls, "hover");
    assert.equal(await page.evaluate(() => document.getElementById("drawer").inert), false);
    await fire("dragleave", "vu", "toolsBtn"); // from one element to another
    assert.equal((await zone()).cls, "hover");
    await fire("dragleave", "vu"); // off the page
    assert.deepEqual({ cls: (await zone()).cls, heights: await heights(), open: (await state()).drawerOpen },
      { cls: "", heights: [560], open: true });
    await fire("dragenter");
    assert.equal(await fire("drop"), true);
    assert.deepEqual(await zone(), { cls: "", main: "DROP AUDIO FILE", sub: "or click to choose · integrated LUFS" });
    assert.equal((await state()).fileState, "empty");
    assert.deepEqual(await heights(), [560]);
  });

  it("while a drag is over the page its look wins over a result", async () => {
    await dropSine("first.wav");
    assert.equal((await settled()).main, "-20.0 LUFS");
    const look = () => page.evaluate(() => {
      const after = getComputedStyle(document.getElementById("dropZone"), "::after");
      return { text: getComputedStyle(document.getElementById("dropMain")).color, frame: after.borderTopColor, style: after.borderTopStyle };
    });
    const done = await look();
    await page.evaluate(() => document.body.dispatchEvent(new DragEvent("dragenter", { bubbles: true, cancelable: true })));
    assert.equal((await zone()).cls, "done hover");
    assert.deepEqual(await look(), { text: "rgb(207, 224, 255)", frame: "rgb(127, 178, 255)", style: "dashed" });
    await page.evaluate(() => document.dispatchEvent(new DragEvent("dragleave", { bubbles: true })));
    assert.deepEqual(await look(), done);
    assert.equal(done.text, "rgb(238, 241, 245)");
  });

  it("analyses only the first of several dropped files, of any type", async () => {
    const before = await contexts();
    await page.evaluate(() => {
      const t = window.__t;
      t.drop([
        new File([t.encodeWav(t.sineSequence(44100, [[-30, 2]], 2, 997), 44100, 16)], "first.bin"),
        t.wavFile("second.wav", t.sineSequence(44100, [[-14, 2]], 2, 997), 44100),
      ]);
    });
    const r = await settled();
    assert.deepEqual([r.main, r.sub], ["-30.0 LUFS", "first.bin"]);
    assert.equal((await contexts()).created - before.created, 1);
  });

  it("a click on the zone opens the file dialog, and the same file chosen twice is analysed twice", async () => {
    const wav = Buffer.from(encodeWav(sineSequence(48000, [[-26, 1]], 2, 997), 48000, 16));
    const before = await contexts();
    await clearTexts();
    for (let k = 0; k < 2; k++) {
      const chooser = page.waitForEvent("filechooser");
      await page.click("#dropZone");
      await (await chooser).setFiles({ name: "same.wav", mimeType: "audio/wav", buffer: wav });
      assert.equal((await settled()).main, "-26.0 LUFS");
      assert.equal(await page.evaluate(() => document.getElementById("fileInput").value), "", "the input is cleared");
    }
    assert.equal((await contexts()).created - before.created, 2);
    assert.equal((await texts()).filter(([id, s]) => id === "dropMain" && s === "ANALYZING 0%").length, 2);
  });

  it("a pointer click on the zone leaves nothing focused", async () => {
    const chooser = page.waitForEvent("filechooser");
    await page.click("#dropZone");
    await (await chooser).setFiles([]);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  });
});

describe("one analysis", () => {
  it("reads the 997 Hz sines: stereo -20.0, mono -23.0", async () => {
    for (const [nch, main] of [[2, "-20.0 LUFS"], [1, "-23.0 LUFS"]]) {
      await dropSine(`sine${nch}.wav`, { nch, segments: [[-20, 5]] });
      const r = await settled();
      assert.deepEqual([r.main, r.sub, r.cls], [main, `sine${nch}.wav`, "done"]);
    }
  });

  it("reads silence and a file of 300 ms as -∞", async () => {
    for (const [name, segments] of [["silence.wav", [[-Infinity, 3]]], ["short.wav", [[-20, 0.3]]]]) {
      await dropSine(name, { segments });
      const r = await settled();
      assert.deepEqual([r.main, r.cls, r.fileLufs], ["-∞ LUFS", "done", -Infinity], name);
    }
  });

  it("measures the first two of three channels and marks the result approximate", async () => {
    const results = [];
    for (const nch of [3, 2]) {
      await page.evaluate((nch) => {
        const t = window.__t;
        const noise = new Float32Array(3 * 48000).map((_, i) => 0.9 * Math.sin(i * i));
        const chans = [t.sineSequence(48000, [[-20, 3]], 1, 997)[0], t.sineSequence(48000, [[-26, 3]], 1, 440)[0], noise];
        t.drop([t.wavFile(`ch${nch}.wav`, chans.slice(0, nch), 48000, 24)]);
      }, nch);
      results.push(await settled());
    }
    const [three, two] = results;
    assert.equal(three.fileApprox, true);
    assert.equal(two.fileApprox, false);
    assert.equal(three.fileLufs, two.fileLufs);
    assert.equal(three.main, `≈ ${two.main}`);
    assert.match(two.main, /^-\d+\.\d LUFS$/);
  });

  it("a file that is not audio ends in the error state with the console error", async () => {
    msgs.length = 0;
    await page.evaluate(() => window.__t.drop([new File(["this is not audio\n".repeat(64)], "notes.txt", { type: "text/plain" })]));
    const r = await settled();
    assert.deepEqual([r.main, r.sub, r.cls, r.fileLufs], ["COULD NOT READ FILE", "try a wav / aiff / mp3 …", "", null]);
    const errors = msgs.filter((m) => m.type === "error");
    assert.equal(errors.length, 1);
    assert.match(errors[0].text, /^LUFS analyze failed: \S/);
  });

  // The file's size is reported by a stand-in property, so the limit is
  // tested without half a gigabyte; its bytes are a short sine.
  for (const c of [
    { size: 524288000, main: "-20.0 LUFS", reads: 1, warn: [] },
    { size: 524288001, main: "COULD NOT READ FILE", reads: 0, warn: ["file too large: 524288001"] },
  ]) {
    it(`a file of ${c.size} bytes ${c.reads ? "is read" : "is refused at once, unread"}`, async () => {
      msgs.length = 0;
      const before = await contexts();
      const atOnce = await page.evaluate((size) => {
        const t = window.__t;
        const f = t.wavFile("sized.wav", t.sineSequence(48000, [[-20, 1]], 2, 997), 48000);
        const read = f.arrayBuffer.bind(f);
        window.__reads = 0;
        Object.defineProperty(f, "size", { value: size });
        f.arrayBuffer = () => { window.__reads++; return read(); };
        window.__mod.analyzeFile(f);
        return window.__mod.state.fileState;
      }, c.size);
      const r = await settled();
      assert.equal(r.main, c.main);
      assert.equal(await page.evaluate(() => window.__reads), c.reads);
      assert.deepEqual(msgs.filter((m) => m.type === "warning").map((m) => m.text), c.warn);
      if (!c.reads) {
        assert.equal(atOnce, "error");
        assert.equal((await contexts()).created, before.created, "no audio context for a refused file");
      }
    });
  }

  it("shows the progress of a 10 s file in steps of 5 %", async () => {
    const rate = await page.evaluate(() => window.__t.contextRate);
    await clearTexts();
    await dropSine("ten.wav", { rate, segments: [[-20, 10]] });
    assert.equal((await settled()).main, "-20.0 LUFS");
    const mains = (await texts()).filter(([id]) => id === "dropMain").map(([, s]) => s);
    const steps = Array.from({ length: 21 }, (_, k) => `ANALYZING ${5 * k}%`);
    assert.deepEqual(mains, [...steps, "-20.0 LUFS"]);
  });

  // The second drop comes right after the first, while the first file is
  // still being read, or as a task of its own after the first slice of the
  // first file's measurement.
  for (const when of [null, "ANALYZING 5%"]) {
    it(`a second file dropped ${when ? "during the measurement" : "while the first is read"} supersedes it without a trace`, async () => {
      msgs.length = 0;
      const before = await contexts();
      await page.evaluate((when) => {
        const t = window.__t;
        t.texts.length = 0;
        const second = t.wavFile("second.wav", t.sineSequence(48000, [[-30, 2]], 2, 997), 48000);
        t.onText = (id, s) => {
          if (id !== "dropMain" || s !== when) return;
          t.onText = null;
          const drop = () => { t.mark = t.texts.length; t.drop([second]); };
          if (when) setTimeout(drop);
          else drop();
        };
        t.drop([t.wavFile("first.wav", t.sineSequence(48000, [[-14, 20]], 2, 997), 48000)]);
        if (!when) t.onText("dropMain", null);
      }, when);
      const r = await settled();
      assert.deepEqual([r.main, r.sub], ["-30.0 LUFS", "second.wav"]);
      const { later, all } = await page.evaluate(() => ({ later: window.__t.texts.slice(window.__t.mark), all: window.__t.texts }));
      assert.ok(all.some(([, s]) => s === "first.wav"), "the first analysis started");
      assert.equal(later.some(([, s]) => s.includes("first") || s.includes("-14.0")), false, later.join(" | "));
      assert.deepEqual(msgs.filter((m) => m.type === "error" || m.type === "warning"), []);
      const made = (await contexts()).created - before.created;
      assert.equal(made, when ? 2 : 1, "contexts made (and all closed)");
    });
  }

  it("ends a long file name in an ellipsis inside the zone", async () => {
    const name = `${"a very long name of a mastered track ".repeat(8)}.wav`;
    await dropSine(name, { segments: [[-20, 0.5]] });
    assert.equal((await settled()).sub, name);
    const m = await page.evaluate(() => {
      const zoneBox = document.getElementById("dropZone").getBoundingClientRect();
      const sub = document.getElementById("dropSub");
      const box = sub.getBoundingClientRect();
      const cs = getComputedStyle(sub);
      return { zone: [zoneBox.left, zoneBox.right], box: [box.left, box.right], clipped: sub.scrollWidth > sub.clientWidth,
        overflow: cs.textOverflow, wrap: cs.whiteSpace };
    });
    // Inside the dashed inner frame: 5 px inset, 1.5 px border.
    assert.ok(m.box[0] >= m.zone[0] + 6.5 && m.box[1] <= m.zone[1] - 6.5, JSON.stringify(m));
    assert.deepEqual([m.clipped, m.overflow, m.wrap], [true, "ellipsis", "nowrap"]);
  });
});
