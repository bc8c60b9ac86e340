// Controls: reference knob, target buttons, canvas clicks and tooltips,
// drawer, and the drop zone's hover look.
import { describe, it, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, sendMeter, meterText, oneFrame, readFrame, displayValues } from "./harness.js";

let env, page;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

// What the page sent to a slider relay, in order: eventType, plus the value.
const relayLog = (p, name) => p.evaluate((id) => window.__native.sent
  .filter((m) => m.eventId === id)
  .map((m) => (m.payload.eventType === "valueChanged" ? ["value", m.payload.value] : m.payload.eventType)), `__juce__slider${name}`);
const hostLog = (p, name) => p.evaluate((n) => window.__native.params[n].log, name);
const clearLogs = (p) => p.evaluate(() => {
  window.__native.sent.length = 0;
  for (const prm of Object.values(window.__native.params)) prm.log.length = 0;
});
const knobView = (p) => p.evaluate(() => ({
  ptr: document.getElementById("refPtr").style.transform,
  deg: document.getElementById("refKnob").style.getPropertyValue("--deg"),
  text: document.getElementById("refVal").textContent,
}));
const near = (a, b, eps = 1e-4) => Math.abs(a - b) < eps;

// The drawer's controls take input only while the drawer is open.
const openWithDrawer = async () => {
  const p = await openPage(env, { height: 560, clock: true });
  await p.click("#toolsBtn");
  return p;
};

describe("reference knob", () => {
  before(async () => { page = await openWithDrawer(); });
  after(async () => { await page.done(); });
  beforeEach(async () => {
    await page.evaluate(() => window.__native.hostSet("reference", -18));
    await page.clock.runFor(20);
    await clearLogs(page);
  });

  it("asks each relay for its state at start-up and shows the parameter's value", async () => {
    const fresh = await openPage(env, { height: 560, clock: true });
    const first = await fresh.evaluate(() => window.__native.sent.map((m) => [m.eventId, m.payload.eventType]));
    assert.deepEqual(first, [["__juce__sliderreference", "requestInitialUpdate"], ["__juce__slidertarget", "requestInitialUpdate"]]);
    assert.deepEqual(await knobView(fresh), { ptr: "rotate(-45deg)", deg: "90deg", text: "0 VU = -18.0 dBFS" });
    await fresh.done();
  });

  const drags = [
    { dy: -100, ptr: 90, text: "0 VU = -9.0 dBFS", sent: -9 },
    { dy: -1, ptr: -43.65, text: "0 VU = -17.9 dBFS", sent: -17.9 },
    { dy: 1, ptr: -46.35, text: "0 VU = -18.1 dBFS", sent: -18.1 },
    { dy: -150, ptr: 135, text: "0 VU = -6.0 dBFS", sent: -6 },
    { dy: 400, ptr: -135, text: "0 VU = -24.0 dBFS", sent: -24 },
  ];
  for (const d of drags) {
    it(`a drag of ${-d.dy} px upward ends at ${d.sent} dBFS inside one gesture`, async () => {
      const box = await page.locator("#refKnob").boundingBox();
      const x = box.x + 28, y = box.y + 28;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + d.dy);
      const during = await knobView(page);
      assert.ok(near(parseFloat(during.ptr.slice(7)), d.ptr, 1e-6), during.ptr);
      assert.equal(during.text, d.text);
      await page.mouse.move(x + 300, y + d.dy); // sideways: same value, sent again
      await page.mouse.up();
      await page.clock.runFor(20);
      const log = await relayLog(page, "reference");
      assert.equal(log[0], "sliderDragStarted");
      assert.equal(log.at(-1), "sliderDragEnded");
      const values = log.filter((e) => e[0] === "value").map((e) => e[1]);
      assert.equal(values.length, 2, "one value per movement");
      for (const v of values) assert.ok(near(v, d.sent), `sent ${v}`);
      const host = await hostLog(page, "reference");
      assert.equal(host[0], "begin");
      assert.equal(host.at(-1), "end");
      assert.equal(host.filter((e) => e[0] === "set").length, d.sent === -18 ? 0 : 1, "the parameter changes once");
      // The echo puts the knob on the parameter's 0.1 dB grid.
      assert.equal((await knobView(page)).text, d.text);
    });
  }

  it("a right-button press also drags, and a release far outside ends it", async () => {
    const box = await page.locator("#refKnob").boundingBox();
    await page.mouse.move(box.x + 28, box.y + 28);
    await page.mouse.down({ button: "right" });
    await page.mouse.move(box.x + 500, box.y - 20);
    await page.mouse.up({ button: "right" });
    await page.mouse.move(box.x + 500, box.y - 120); // no drag any more
    await page.clock.runFor(20);
    const log = await relayLog(page, "reference");
    assert.deepEqual(log[0], "sliderDragStarted");
    assert.deepEqual(log.at(-1), "sliderDragEnded");
    assert.equal(log.filter((e) => e[0] === "value").length, 1);
    assert.equal((await knobView(page)).text, "0 VU = -13.7 dBFS");
  });

  it("a double-click returns to -18 dBFS in a gesture of its own", async () => {
    await page.evaluate(() => window.__native.hostSet("reference", -10.3));
    await page.clock.runFor(20);
    assert.equal((await knobView(page)).text, "0 VU = -10.3 dBFS");
    await clearLogs(page);
    await page.locator("#refKnob").dblclick();
    await page.clock.runFor(20);
    const log = await relayLog(page, "reference");
    assert.deepEqual(log.slice(0, 4), ["sliderDragStarted", "sliderDragEnded", "sliderDragStarted", "sliderDragEnded"]);
    assert.equal(log[4], "sliderDragStarted");
    assert.ok(near(log[5][1], -18));
    assert.equal(log[6], "sliderDragEnded");
    assert.equal(log.length, 7);
    assert.deepEqual(await knobView(page), { ptr: "rotate(-45deg)", deg: "90deg", text: "0 VU = -18.0 dBFS" });
    const host = await hostLog(page, "reference");
    assert.deepEqual(host.slice(-3).map((e) => (Array.isArray(e) ? e[0] : e)), ["begin", "set", "end"]);
  });

  it("follows host automation without sending anything", async () => {
    await page.evaluate(() => window.__native.hostSet("reference", -6));
    await page.clock.runFor(20);
    assert.deepEqual(await knobView(page), { ptr: "rotate(135deg)", deg: "270deg", text: "0 VU = -6.0 dBFS" });
    assert.deepEqual(await relayLog(page, "reference"), []);
  });
});

describe("target buttons", () => {
  before(async () => { page = await openWithDrawer(); });
  after(async () => { await page.done(); });

  const chosen = (p) => p.evaluate(() => Array.from(document.querySelectorAll(".tgtBtn.on"), (b) => b.textContent));

  it("starts on OFF and marks a click at once, before the echo", async () => {
    assert.deepEqual(await chosen(page), ["OFF"]);
    await clearLogs(page);
    await page.getByText("EBU −23").click();
    assert.deepEqual(await chosen(page), ["EBU −23"]);
    await page.clock.runFor(20);
    assert.deepEqual(await relayLog(page, "target"), ["sliderDragStarted", ["value", 3], "sliderDragEnded"]);
    assert.deepEqual(await hostLog(page, "target"), ["begin", ["set", 3], "end"]);
  });

  it("a click on the chosen button sends the gesture but changes nothing", async () => {
    await clearLogs(page);
    await page.getByText("EBU −23").click();
    await page.clock.runFor(20);
    assert.deepEqual(await relayLog(page, "target"), ["sliderDragStarted", ["value", 3], "sliderDragEnded"]);
    assert.deepEqual(await hostLog(page, "target"), ["begin", "end"]);
  });

  it("acts from the keyboard and follows a restored state", async () => {
    await page.getByText("APPLE −16").focus();
    await page.keyboard.press("Enter");
    await page.clock.runFor(20);
    assert.deepEqual(await chosen(page), ["APPLE −16"]);
    await page.evaluate(() => window.__native.hostSet("target", 1));
    await page.clock.runFor(20);
    assert.deepEqual(await chosen(page), ["STREAM −14"]);
  });
});

describe("canvas clicks and tooltips", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  const RESET = "click: reset integrated & LRA", TP = "click: reset true peak", HOLD = "click: reset peak hold";
  const spots = [
    { x: 148, y: 250, tip: RESET, send: true }, { x: 280, y: 316, tip: RESET, send: true },
    { x: 281, y: 280, tip: TP }, { x: 412, y: 300, tip: TP },
    { x: 16, y: 16, tip: HOLD }, { x: 544, y: 238, tip: HOLD }, { x: 280, y: 100, tip: "" },
    { x: 20, y: 300, tip: "" }, { x: 500, y: 300, tip: "" }, { x: 300, y: 340, tip: "" },
  ];
  it("shows the right tooltip and cursor over each area", async () => {
    for (const s of spots) {
      await page.mouse.move(s.x + 0.5, s.y + 0.5);
      await page.mouse.move(s.x, s.y);
      const got = await page.evaluate(() => ({ title: document.getElementById("vu").title, cursor: document.getElementById("vu").style.cursor }));
      assert.deepEqual(got, { title: s.tip, cursor: s.tip ? "pointer" : "default" }, `at ${s.x},${s.y}`);
    }
  });

  it("sends resetLufs only from INTEGRATED, and clears only what each area owns", async () => {
    await sendMeter(page, meterText({ pkL: -3, pkR: -3, tpL: -2, lufsI: -14 }));
    await oneFrame(page);
    await sendMeter(page, meterText({ pkL: -40, pkR: -40, tpL: -50, lufsI: -14 }));
    for (const s of spots) {
      await clearLogs(page);
      await page.mouse.click(s.x, s.y);
      const sent = await page.evaluate(() => window.__native.sent);
      assert.deepEqual(sent, s.send ? [{ eventId: "resetLufs", payload: {} }] : [], `at ${s.x},${s.y}`);
    }
    const f = readFrame(await oneFrame(page));
    assert.equal(displayValues(f)[2].text, "-50.0", "TRUE PEAK restarted from the current peaks");
    assert.equal(f.text("PK -40.0 dBFS") !== undefined, true, "holds restarted from the current peaks");
  });
});

describe("drawer and drop zone", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  const heights = (p) => p.evaluate(() => window.__native.pageEvents("setHeight"));

  it("opens and closes with setHeight 560 and 360, turning the chevron", async () => {
    assert.deepEqual(await heights(page), [], "nothing is sent at load");
    await page.click("#toolsBtn");
    assert.equal(await page.evaluate(() => document.getElementById("toolsBtn").classList.contains("open")), true);
    await page.setViewportSize({ width: 560, height: 560 });
    const boxes = await page.evaluate(() => ["vu", "drawer"].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [r.top, r.height];
    }));
    assert.deepEqual(boxes, [[0, 360], [360, 200]]);
    await page.click("#toolsBtn");
    assert.deepEqual(await heights(page), [560, 360]);
    assert.equal(await page.evaluate(() => document.getElementById("toolsBtn").classList.contains("open")), false);
  });

  it("a file dragged over the page opens the drawer once and shows the hover look", async () => {
    await clearLogs(page);
    const zone = () => page.evaluate(() => ({
      cls: document.getElementById("dropZone").className,
      main: document.getElementById("dropMain").textContent,
      sub: document.getElementById("dropSub").textContent,
    }));
    assert.deepEqual(await zone(), { cls: "", main: "DROP AUDIO FILE", sub: "or click to choose · integrated LUFS" });
    const prevented = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["x"], "a.wav", { type: "audio/wav" }));
      const fire = (type, init = {}) => {
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, ...init });
        document.getElementById("dropZone").dispatchEvent(e);
        return e.defaultPrevented;
      };
      return [fire("dragenter"), fire("dragover"), fire("dragover")];
    });
    assert.deepEqual(prevented, [true, true, true]);
    assert.equal((await zone()).cls, "hover");
    assert.deepEqual(await heights(page), [560]);
    // Moving between elements keeps the look; leaving the page drops it.
    await page.evaluate(() => {
      document.getElementById("dropMain").dispatchEvent(new DragEvent("dragleave", { bubbles: true, relatedTarget: document.body }));
    });
    assert.equal((await zone()).cls, "hover");
    await page.evaluate(() => document.dispatchEvent(new DragEvent("dragleave", { bubbles: true })));
    assert.equal((await zone()).cls, "");
    const dropPrevented = await page.evaluate(() => {
      const e = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(dropPrevented, true, "the browser must not open a dropped file itself");
    assert.deepEqual(await heights(page), [560], "the drawer was open already");
  });
});

describe("keyboard focus", () => {
  before(async () => { page = await openPage(env, { clock: true }); });
  after(async () => { await page.done(); });

  const view = () => page.evaluate(() => ({
    inDrawer: document.getElementById("drawer").contains(document.activeElement),
    focused: document.activeElement === document.body ? "BODY" : document.activeElement.id || document.activeElement.textContent,
    scrolls: [document.scrollingElement.scrollTop, document.body.scrollTop, document.getElementById("app").scrollTop],
    canvasTop: document.getElementById("vu").getBoundingClientRect().top,
  }));
  const heights = () => page.evaluate(() => window.__native.pageEvents("setHeight"));

  it("nothing in the closed drawer takes focus or scrolls the page", async () => {
    for (let k = 0; k < 6; k++) {
      await page.keyboard.press("Tab");
      const v = await view();
      assert.deepEqual([v.inDrawer, v.scrolls, v.canvasTop], [false, [0, 0, 0], 0], `after ${k + 1} Tab: ${v.focused}`);
    }
    await page.evaluate(() => document.querySelector(".tgtBtn").focus());
    assert.equal((await view()).inDrawer, false);
  });

  it("a pointer click leaves no button focused, so Space does not click it again", async () => {
    await page.click("#toolsBtn");
    assert.equal((await view()).focused, "BODY");
    await page.keyboard.press("Space");
    assert.deepEqual(await heights(), [560]);
    await page.setViewportSize({ width: 560, height: 560 }); // as the host grows the window
    await page.getByText("EBU −23").click();
    assert.equal((await view()).focused, "BODY");
    // A host that does not grow the window: focus inside the open drawer
    // must not scroll the dials away either.
    await page.setViewportSize({ width: 560, height: 360 });
    await page.getByText("APPLE −16").focus();
    assert.deepEqual((await view()).scrolls, [0, 0, 0]);
    assert.equal((await view()).canvasTop, 0);
  });

  it("keyboard activation works and keeps the focus", async () => {
    await page.locator("#toolsBtn").focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Enter");
    assert.deepEqual((await heights()).slice(1), [360, 560]);
    assert.equal((await view()).focused, "toolsBtn");
    await page.keyboard.press("Tab");
    assert.equal((await view()).inDrawer, true, "the open drawer is reachable");
    await page.getByText("STREAM −14").focus();
    await page.keyboard.press("Space");
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll(".tgtBtn.on"), (b) => b.textContent)), ["STREAM −14"]);
    assert.equal((await view()).focused, "STREAM −14");
  });
});
