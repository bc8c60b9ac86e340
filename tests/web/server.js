// Serves the page the way the plug-in's resource provider does: only the
// paths of the resource table, matched exactly, each with its MIME type.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");

export const RESOURCES = new Map([
  ["/", ["index.html", "text/html"]],
  ["/index.html", ["index.html", "text/html"]],
  ["/js/juce/index.js", ["js/juce/index.js", "text/javascript"]],
  ["/js/juce/check_native_interop.js", ["js/juce/check_native_interop.js", "text/javascript"]],
  ["/fonts/barlow500.woff2", ["fonts/barlow500.woff2", "font/woff2"]],
  ["/fonts/barlow600.woff2", ["fonts/barlow600.woff2", "font/woff2"]],
  ["/fonts/barlow700.woff2", ["fonts/barlow700.woff2", "font/woff2"]],
  ["/fonts/inter.woff2", ["fonts/inter.woff2", "font/woff2"]],
]);

// `page`, when given, is served as the page instead of web/index.html.
export async function startServer({ page = null } = {}) {
  const misses = [];
  const server = http.createServer((req, res) => {
    const entry = RESOURCES.get(req.url);
    if (!entry) {
      misses.push(req.url);
      res.writeHead(404).end();
      return;
    }
    const [file, mime] = entry;
    res.writeHead(200, { "Content-Type": mime, "Cache-Control": "no-store" });
    res.end(page !== null && file === "index.html" ? page : fs.readFileSync(path.join(WEB_DIR, file)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    misses,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
