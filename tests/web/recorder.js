// Wraps the 2D context's drawing calls so a test can see what the page drew:
// texts with their font, colour, alignment and scale, and the path points
// (moveTo, lineTo, arc) with the canvas each went to. Installed before the
// page's scripts run; window.__rec.calls is emptied by the tests at will.
function canvasRecorder() {
  const rec = { calls: [] };
  window.__rec = rec;
  const P = CanvasRenderingContext2D.prototype;
  const ids = new WeakMap();
  let serial = 0;
  const canvasId = (c) => c.id || (ids.has(c) ? ids.get(c) : (ids.set(c, `off${serial++}`), ids.get(c)));
  const wrap = (name, describe) => {
    const orig = P[name];
    P[name] = function (...args) {
      rec.calls.push({ fn: name, canvas: canvasId(this.canvas), ...describe.call(this, args) });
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
  wrap("drawImage", function ([img]) {
    return { src: canvasId(img), w: img.width, h: img.height, scale: this.getTransform().a };
  });
}

export const recorderScript = `(${canvasRecorder.toString()})();`;
