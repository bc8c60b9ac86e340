// Wraps the 2D context's drawing calls so a test can see what the page drew:
// texts with their font, colour, alignment and scale, and the path points
// (moveTo, lineTo, arc) with the canvas each went to. Installed before the
// page's scripts run; window.__rec.calls is emptied by the tests at will.
//
// The page composes its frames on an offscreen canvas and copies only the
// changed boxes onto the visible one, so what the visible canvas shows is kept
// apart as well: window.__rec.shown() gives the calls of each moving part's
// latest drawing, in the order of a whole frame, and window.__rec.frameCanvas
// names the canvas the frames are composed on.
function canvasRecorder() {
  const rec = { calls: [], parts: new Map(), frameCanvas: null };
  window.__rec = rec;
  rec.shown = () => [...(rec.parts.get(rec.frameCanvas) || new Map()).values()].flat();
  const P = CanvasRenderingContext2D.prototype;
  const ids = new WeakMap();
  let serial = 0;
  const canvasId = (c) => c.id || (ids.has(c) ? ids.get(c) : (ids.set(c, `off${serial++}`), ids.get(c)));
  // The page draws each moving part between save() and restore() with nothing
  // saved inside; a part is known by a point of it that never moves: its
  // first text, else its last arc (the lamp's highlight, the needle's pin).
  const open = [];
  const partKey = (calls) => {
    const text = calls.find((c) => c.fn === "fillText");
    const arc = calls.findLast((c) => c.fn === "arc");
    const at = text || arc;
    return at && `${at.fn} ${at.x} ${at.y}`;
  };
  const save = P.save, restore = P.restore;
  P.save = function () {
    if (open.length) open[open.length - 1].nested = true;
    open.push({ canvas: canvasId(this.canvas), calls: [], nested: false });
    return save.call(this);
  };
  P.restore = function () {
    const group = open.pop();
    const key = group && !group.nested && partKey(group.calls);
    if (key) {
      if (!rec.parts.has(group.canvas)) rec.parts.set(group.canvas, new Map());
      rec.parts.get(group.canvas).set(key, group.calls);
    }
    return restore.call(this);
  };
  const wrap = (name, describe) => {
    const orig = P[name];
    P[name] = function (...args) {
      const call = { fn: name, canvas: canvasId(this.canvas), ...describe.call(this, args) };
      rec.calls.push(call);
      for (const g of open) if (g.canvas === call.canvas) g.calls.push(call);
      return orig.apply(this, args);
    };
  };
  wrap("fillText", function ([text, x, y]) {
    return {
      text, x, y, font: this.font, fill: String(this.fillStyle), align: this.textAlign,
      baseline: this.textBaseline, scale: this.getTransform().a,
      spacing: "letterSpacing" in this ? this.letterSpacing : null,
    };
  });
  wrap("moveTo", ([x, y]) => ({ x, y }));
  wrap("lineTo", ([x, y]) => ({ x, y }));
  wrap("fill", function () { return { fill: String(this.fillStyle) }; });
  wrap("arc", ([x, y, r, a0, a1]) => ({ x, y, r, a0, a1 }));
  // `area`: the part of the image copied (x, y, width, height).
  wrap("drawImage", function ([img, ...at]) {
    if (canvasId(this.canvas) === "vu") rec.frameCanvas = canvasId(img);
    return {
      src: canvasId(img), w: img.width, h: img.height, scale: this.getTransform().a,
      area: at.length === 8 ? at.slice(0, 4) : [0, 0, img.width, img.height],
    };
  });
}

export const recorderScript = `(${canvasRecorder.toString()})();`;
