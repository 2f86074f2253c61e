// A peer's side of the side-by-side benchmark (bench/peers/run.sh), as a
// caller uses the engine: parses the list (the time to make it usable),
// then matches every URL with the engine's own URL parsing included.
//
//   node peer_bench.mjs ghostery|ubo MODULES_DIR LIST_FILE URL_FILE
//
// Prints one line in the format of urldb_peer_bench: load_ms is the parse,
// median and p99 over 3 timed passes after an untimed one, peak_kb the
// process's peak resident size, growth_kb its rise over the parse.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [engineName, modulesDir, listFile, urlFile] = process.argv.slice(2);
const list = fs.readFileSync(listFile, 'utf8');
const urls = fs.readFileSync(urlFile, 'utf8').split('\n').filter((u) => u.length > 0);
const source = 'https://origin.invalid/';

let match;
const before = process.memoryUsage().rss;
let t0 = process.hrtime.bigint();
if (engineName === 'ghostery') {
  const g = await import(pathToFileURL(path.join(modulesDir, '@ghostery/adblocker/dist/esm/index.js')).href);
  t0 = process.hrtime.bigint();
  const engine = g.FiltersEngine.parse(list, { loadCosmeticFilters: false });
  match = (url) => {
    const r = engine.match(g.Request.fromRawDetails({ type: 'script', url, sourceUrl: source }));
    return r.exception ? 'allow' : r.match ? 'block' : 'none';
  };
} else {
  const u = await import(pathToFileURL(path.join(modulesDir, '@gorhill/ubo-core/index.js')).href);
  const snfe = await u.StaticNetFilteringEngine.create();
  t0 = process.hrtime.bigint();
  await snfe.useLists([{ name: 'list', raw: list }]);
  match = (url) => {
    const r = snfe.matchRequest({ originURL: source, url, type: 'script' });
    return r === 1 ? 'block' : r === 2 ? 'allow' : 'none';
  };
}
const loadMs = Number(process.hrtime.bigint() - t0) / 1e6;

const times = new Float64Array(urls.length * 3);
const counts = { block: 0, allow: 0, none: 0 };
let n = 0;
for (let pass = 0; pass < 4; ++pass) {
  for (const url of urls) {
    const a = process.hrtime.bigint();
    const verdict = match(url);
    const b = process.hrtime.bigint();
    if (pass === 0) counts[verdict]++;
    else times[n++] = Number(b - a);
  }
}
times.sort();
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const peakKb = process.resourceUsage().maxRSS;
console.log(`engine=${engineName} load_ms=${loadMs.toFixed(3)} median_ns=${at(0.5).toFixed(0)} ` +
  `p99_ns=${at(0.99).toFixed(0)} peak_kb=${peakKb} growth_kb=${peakKb - Math.round(before / 1024)} ` +
  `block=${counts.block} allow=${counts.allow} none=${counts.none}`);
