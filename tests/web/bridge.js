// What JUCE 8's native side injects into every document before the page's
// own scripts run, and how its slider relays and parameter attachments
// answer, emulated inside the page. The two injected scripts are taken
// verbatim from the JUCE tree that setup.sh unpacked, so the page meets the
// real page bridge; only the far end of postMessage is ours.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

// The tree of this checkout's JUCE pin and patches, as setup.sh names it.
function juceTree() {
  const setup = fileURLToPath(new URL("../../scripts/setup.sh", import.meta.url));
  return execFileSync("bash", [setup, "--juce-dir"], { encoding: "utf8" }).trim();
}

function rawString(file, name) {
  const src = fs.readFileSync(file, "utf8");
  const m = new RegExp(`${name}\\s*=\\s*R"\\(([\\s\\S]*?)\\)";`).exec(src);
  if (!m) throw new Error(`${name} not found in ${file}`);
  return m[1];
}

// The emulated native end. Runs in the page, before anything else.
// Faithful points: messages from the page are handled after the current task
// (WebView2 posts them to the message thread), answers reach the page through
// emitByBackend with JSON text, values travel as 32-bit floats, the relay only
// passes on a value that differs from its last one, the attachment changes the
// parameter only when the snapped value differs, and every parameter change
// is echoed to the page as "valueChanged".
function nativeSide() {
  const f32 = Math.fround;
  const approx = (a, b) => a === b ||
    Math.abs(a - b) <= Math.max(1.1754943508222875e-38, 1.1920929e-7 * Math.max(Math.abs(a), Math.abs(b)));

  class Param {
    constructor(index, name, start, end, interval, def) {
      Object.assign(this, { index, name, start: f32(start), end: f32(end), interval: f32(interval) });
      this.value = f32(def); // plain units, as the parameter stores them
      this.gestureDepth = 0;
      this.log = []; // host's view: "begin", ["set", value], "end"
    }
    to01(v) { return f32(Math.min(1, Math.max(0, (v - this.start) / (this.end - this.start)))); }
    from01(n) {
      const v = this.start + (this.end - this.start) * Math.min(1, Math.max(0, n));
      const snapped = this.start + this.interval * Math.floor((v - this.start) / this.interval + 0.5);
      return f32(Math.min(this.end, Math.max(this.start, snapped)));
    }
    getValue() { return this.to01(this.value); }
    setValueNotifyingHost(n, listener) {
      this.value = this.from01(n);
      this.log.push(["set", this.value]);
      listener(this.convertFrom0to1(this.getValue()));
    }
    convertFrom0to1(n) { return this.from01(n); }
  }

  const deliver = (eventId, payload) => {
    const text = JSON.stringify(payload);
    setTimeout(() => window.__JUCE__.backend.emitByBackend(eventId, text), 0);
  };

  const params = {
    reference: new Param(0, "Reference", -24, -6, 0.1, -18),
    target: new Param(1, "Target", 0, 3, 1, 0),
  };
  const relays = {};
  for (const [name, p] of Object.entries(params)) {
    const id = "__juce__slider" + name;
    const relay = { value: 0 };
    // WebSliderRelay::setValue, reached through the attachment.
    relay.setValue = (v) => {
      relay.value = f32(v);
      deliver(id, { eventType: "valueChanged", value: relay.value });
    };
    relay.sendInitialUpdate = () => {
      deliver(id, {
        eventType: "propertiesChanged", start: p.start, end: p.end, skew: 1, name: p.name, label: "",
        numSteps: Math.trunc(f32(f32(p.end - p.start) / p.interval)) + 1, interval: p.interval, parameterIndex: p.index,
      });
      relay.setValue(p.convertFrom0to1(p.getValue()));
    };
    relay.handle = (ev) => {
      switch (ev && ev.eventType) {
        case "valueChanged": {
          const nv = f32(Number(ev.value));
          const old = relay.value;
          relay.value = nv;
          if (!approx(old, nv)) {
            const n = p.to01(nv);
            if (!approx(p.getValue(), n)) p.setValueNotifyingHost(n, relay.setValue);
          }
          break;
        }
        case "sliderDragStarted": p.gestureDepth++; p.log.push("begin"); break;
        case "sliderDragEnded": p.gestureDepth--; p.log.push("end"); break;
        case "requestInitialUpdate": relay.sendInitialUpdate(); break;
        default: window.__native.errors.push(["bad slider event", ev]);
      }
    };
    relays[id] = relay;
  }

  window.__native = {
    sent: [], // every {eventId, payload} the page posted, in order
    errors: [],
    params,
    // The editor's timer: "meter" with a JSON text payload.
    emit: (eventId, payload) => deliver(eventId, payload),
    // A change by host automation or a restored state.
    hostSet: (name, plain) => {
      const p = params[name];
      p.setValueNotifyingHost(p.to01(plain), relays["__juce__slider" + name].setValue);
    },
    pageEvents: (eventId) => window.__native.sent.filter((m) => m.eventId === eventId).map((m) => m.payload),
  };

  // WebView2's host object: the far end of window.__JUCE__.postMessage.
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (text) => {
      const msg = JSON.parse(text);
      window.__native.sent.push(msg);
      setTimeout(() => {
        const relay = relays[msg.eventId];
        if (relay) relay.handle(msg.payload);
      }, 0);
    },
  };
}

export function bridgeScripts() {
  const juce = juceTree();
  const common = path.join(juce, "modules/juce_gui_extra/misc/juce_WebBrowserComponent.cpp");
  const windows = path.join(juce, "modules/juce_gui_extra/native/juce_WebBrowserComponent_windows.cpp");
  const init = [
    `window.__JUCE__.initialisationData.__juce__sliders = ${JSON.stringify(["reference", "target"])};`,
    `window.__JUCE__.initialisationData.__juce__platform = ${JSON.stringify(["windows"])};`,
    `window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = ${JSON.stringify(
      ["__juce__sliderreference", "__juce__slidertarget", "resetLufs", "setHeight"])};`,
  ];
  return [
    `(${nativeSide.toString()})();`,
    rawString(windows, "platformSpecificIntegrationScript"),
    rawString(common, "lowLevelIntegrationsScript"),
    ...init,
  ].join("\n;\n");
}
