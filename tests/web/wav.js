// Test audio: WAV encoding and the EBU loudness test signals. encodeWav and
// sineSequence use nothing outside themselves, so the same source also runs
// inside the page (pageAudioScript), where large files are built without
// crossing the test's connection.

// PCM WAV bytes of planar float channels at the given bit depth (16 or 24):
// each sample is rounded to the nearest step of full scale 2^(bits-1) and
// clipped to the format's range.
export function encodeWav(chans, rate, bits) {
  const nch = chans.length, n = chans[0].length, bps = bits / 8;
  const data = n * nch * bps;
  const out = new Uint8Array(44 + data);
  const dv = new DataView(out.buffer);
  const ascii = (o, s) => { for (let i = 0; i < s.length; i++) out[o + i] = s.charCodeAt(i); };
  ascii(0, "RIFF"); dv.setUint32(4, 36 + data, true); ascii(8, "WAVE");
  ascii(12, "fmt "); dv.setUint32(16, 16, true); dv.setUint16(20, 1, true); dv.setUint16(22, nch, true);
  dv.setUint32(24, rate, true); dv.setUint32(28, rate * nch * bps, true); dv.setUint16(32, nch * bps, true);
  dv.setUint16(34, bits, true);
  ascii(36, "data"); dv.setUint32(40, data, true);
  const full = 2 ** (bits - 1);
  let o = 44;
  for (let i = 0; i < n; i++) {
    for (let c = 0; c < nch; c++) {
      const v = Math.max(-full, Math.min(full - 1, Math.round(chans[c][i] * full)));
      if (bits === 16) dv.setInt16(o, v, true);
      else { out[o] = v & 255; out[o + 1] = (v >> 8) & 255; out[o + 2] = (v >> 16) & 255; }
      o += bps;
    }
  }
  return out;
}

// A sine of freq Hz through segments [dBFS of its peaks, seconds], its phase
// running on across segments, the same in every one of nch channels.
export function sineSequence(rate, segments, nch = 2, freq = 1000) {
  const total = segments.reduce((s, [, sec]) => s + Math.round(sec * rate), 0);
  const x = new Float32Array(total);
  let i = 0;
  for (const [db, sec] of segments) {
    const amp = 10 ** (db / 20);
    for (const end = i + Math.round(sec * rate); i < end; i++) x[i] = amp * Math.sin(2 * Math.PI * freq * i / rate);
  }
  return Array.from({ length: nch }, () => x);
}

// Installed before the page's scripts: the audio helpers above, a record of
// the drop zone's text writes and of the audio contexts made and closed.
// Zero-delay timers run as posted messages, a task each as before but without
// the browser's 4 ms clamp of nested timers, which would otherwise make up
// most of the time of the long reference files (one yield per 0.5 s of audio).
function pageInstruments(encodeWavSrc, sineSequenceSrc) {
  const t = {
    encodeWav: (0, eval)(`(${encodeWavSrc})`),
    sineSequence: (0, eval)(`(${sineSequenceSrc})`),
    texts: [], // [id, text] of every write to dropMain and dropSub
    onText: null, // called after each of those writes with (id, text)
    contexts: { created: 0, closed: 0 },
    wavFile(name, chans, rate, bits = 16) {
      return new File([t.encodeWav(chans, rate, bits)], name, { type: "audio/wav" });
    },
    // A drop on the page as the browser delivers one, with these files.
    drop(files) {
      const dt = new DataTransfer();
      for (const f of files) dt.items.add(f);
      document.body.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
    },
  };
  window.__t = t;
  const desc = Object.getOwnPropertyDescriptor(Node.prototype, "textContent");
  Object.defineProperty(Node.prototype, "textContent", {
    ...desc,
    set(v) {
      const watched = this.id === "dropMain" || this.id === "dropSub";
      if (watched) t.texts.push([this.id, String(v)]);
      desc.set.call(this, v);
      if (watched && t.onText) t.onText(this.id, String(v));
    },
  });
  const setTimeout0 = window.setTimeout;
  const queue = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => queue.shift()();
  window.setTimeout = function (fn, delay, ...args) {
    if (typeof fn !== "function" || (delay !== undefined && delay !== 0)) return setTimeout0.call(window, fn, delay, ...args);
    queue.push(() => fn(...args));
    channel.port2.postMessage(0);
    return 0;
  };
  const Base = window.AudioContext;
  t.contextRate = (() => { const ac = new Base(); const r = ac.sampleRate; ac.close(); return r; })();
  window.AudioContext = class extends Base {
    constructor(...args) { super(...args); t.contexts.created++; }
    close() { t.contexts.closed++; return super.close(); }
  };
}

export const pageAudioScript =
  `(${pageInstruments.toString()})(${JSON.stringify(encodeWav.toString())}, ${JSON.stringify(sineSequence.toString())});`;
