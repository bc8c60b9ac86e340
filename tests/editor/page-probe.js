// Installed into the running page by the editor tests, after it has loaded:
// records what the page draws on its meter canvas in each animation frame,
// and counts the "meter" events that reach the page. Returns true.
(() => {
  if (window.__probe) return true;
  const probe = { frames: 0, timerFrames: 0, frameMs: 0, meterEvents: 0, lastMeter: null, last: [], cur: null };
  window.__probe = probe;

  const P = CanvasRenderingContext2D.prototype;
  const wrap = (name, describe) => {
    const orig = P[name];
    P[name] = function (...args) {
      if (probe.cur && this.canvas && this.canvas.id === "vu") probe.cur.push({ fn: name, ...describe.call(this, args) });
      return orig.apply(this, args);
    };
  };
  wrap("fillText", function ([text, x, y]) { return { text, x, y, font: this.font, fill: String(this.fillStyle) }; });
  wrap("moveTo", ([x, y]) => ({ x, y }));
  wrap("lineTo", ([x, y]) => ({ x, y }));
  wrap("arc", ([x, y, r, a0]) => ({ x, y, r, a0 }));

  // The page asks for its next frame at the end of each one, so from the next
  // frame on every frame runs through this wrapper.
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    probe.cur = [];
    const start = performance.now();
    try { cb(t); } finally {
      probe.frameMs += performance.now() - start;
      probe.last = probe.cur; probe.cur = null; probe.frames++;
    }
  });

  // While the page is hidden its frames come from a 33 ms timer instead.
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => timeout(ms === 33 && typeof cb === "function"
    ? () => { probe.timerFrames++; cb(); } : cb, ms, ...rest);

  window.__JUCE__.backend.addEventListener("meter", (payload) => {
    probe.meterEvents++;
    probe.lastMeter = payload;
  });

  // The latest frame read back: every text with its position, and the two
  // needle angles in degrees (the only moveTo + 3 lineTo paths, measured
  // about the hubs, the arcs of radius 7.5 starting at angle 0).
  probe.read = () => {
    const calls = probe.last;
    const texts = calls.filter((c) => c.fn === "fillText");
    const hubs = calls.filter((c) => c.fn === "arc" && c.r === 7.5 && c.a0 === 0);
    const needles = [];
    for (let i = 0; i + 3 < calls.length; i++) {
      const [m, l1, l2, l3] = calls.slice(i, i + 4);
      if (m.fn === "moveTo" && l1.fn === "lineTo" && l2.fn === "lineTo" && l3.fn === "lineTo") {
        const hub = hubs[needles.length];
        const tx = (l1.x + l2.x) / 2, ty = (l1.y + l2.y) / 2;
        needles.push(Math.atan2(tx - hub.x, hub.y - ty) * 180 / Math.PI);
      }
    }
    return { texts, needles };
  };
  return true;
})()
