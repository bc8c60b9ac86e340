// Installed into the running page by the editor tests, after it has loaded:
// records what the page draws for its meter canvas, counts its frames and the
// "meter" events that reach it. Returns true.
//
// The page composes its frames on an offscreen canvas, each moving part
// (a dial's read-out, lamp and needle; the display's fields) between save()
// and restore(), and copies only the changed boxes onto the visible canvas.
// So what the canvas shows is the latest drawing of each part, whichever frame
// drew it; read() gives that. To start from a whole picture, the probe narrows
// the canvas by a pixel for one frame and widens it again: the page lays out
// anew and repaints everything; `ready` is set once that has been drawn.
// The probe may arrive before the page's first frame (the page waits for its
// fonts after loading), and then that frame is the whole picture, drawn before
// the canvas it is composed on is known: so parts are kept for every canvas,
// and read() takes those of the frame canvas.
(() => {
  if (window.__probe) return true;
  const probe = {
    frames: 0, timerFrames: 0, frameMs: 0, meterEvents: 0, lastMeter: null, ready: false,
    parts: new Map(), frameCanvas: null, // parts: canvas -> (key -> calls)
  };
  window.__probe = probe;

  const P = CanvasRenderingContext2D.prototype;
  const open = [];
  // A part is known by a point of it that never moves: its first text, else
  // its last arc (the needle's pin).
  const partKey = (calls) => {
    const at = calls.find((c) => c.fn === "fillText") || calls.findLast((c) => c.fn === "arc");
    return at && `${at.fn} ${at.x} ${at.y}`;
  };
  const save = P.save, restore = P.restore;
  P.save = function () {
    if (open.length) open[open.length - 1].nested = true;
    open.push({ canvas: this.canvas, calls: [], nested: false });
    return save.call(this);
  };
  P.restore = function () {
    const group = open.pop();
    const key = group && !group.nested && partKey(group.calls);
    if (key) {
      if (!probe.parts.has(group.canvas)) probe.parts.set(group.canvas, new Map());
      probe.parts.get(group.canvas).set(key, group.calls);
    }
    return restore.call(this);
  };
  const wrap = (name, describe) => {
    const orig = P[name];
    P[name] = function (...args) {
      const call = { fn: name, ...describe.call(this, args) };
      for (const g of open) if (g.canvas === this.canvas) g.calls.push(call);
      return orig.apply(this, args);
    };
  };
  wrap("fillText", function ([text, x, y]) { return { text, x, y, font: this.font, fill: String(this.fillStyle) }; });
  wrap("moveTo", ([x, y]) => ({ x, y }));
  wrap("lineTo", ([x, y]) => ({ x, y }));
  wrap("arc", ([x, y, r, a0]) => ({ x, y, r, a0 }));
  const drawImage = P.drawImage;
  P.drawImage = function (img, ...at) {
    if (this.canvas.id === "vu") {
      probe.frameCanvas = img;
      const whole = at.length === 2 || (at[0] === 0 && at[1] === 0 && at[2] === img.width && at[3] === img.height);
      if (whole && probe.widened) probe.ready = true;
    }
    return drawImage.call(this, img, ...at);
  };

  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const start = performance.now();
    try { cb(t); } finally {
      probe.frameMs += performance.now() - start;
      probe.frames++;
    }
  });
  // While the page is hidden its frames come from a 33 ms timer instead.
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => timeout(ms === 33 && typeof cb === "function"
    ? () => { probe.timerFrames++; cb(); } : cb, ms, ...rest);

  const cv = document.getElementById("vu");
  cv.style.width = `${cv.clientWidth - 1}px`;
  raf(() => raf(() => { cv.style.width = ""; probe.parts.clear(); probe.widened = true; }));

  window.__JUCE__.backend.addEventListener("meter", (payload) => {
    probe.meterEvents++;
    probe.lastMeter = payload;
  });

  // What the canvas shows: every text with its position, and the two needle
  // angles in degrees (the only moveTo + 3 lineTo paths, measured about the
  // hubs, the arcs of radius 7.5 starting at angle 0).
  probe.read = () => {
    const calls = [...(probe.parts.get(probe.frameCanvas) || new Map()).values()].flat();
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
