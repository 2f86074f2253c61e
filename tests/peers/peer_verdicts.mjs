// Prints the verdict of both peer engines for every URL of a file:
//   node peer_verdicts.mjs MODULES_DIR LIST_FILE URL_FILE [GHOSTERY_LIST_FILE]
// (Ghostery reads no hosts files: give it the same hosts as filters.)
// One line per URL: "<url>\t<ghostery>\t<ubo>", each verdict block, allow
// or none. Both engines get the URL as a caller gives it, as a script
// requested from an unrelated page, so no party or type option is involved.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulesDir, listFile, urlFile, ghosteryListFile] = process.argv.slice(2);

const ghostery = await import(pathToFileURL(path.join(modulesDir, '@ghostery/adblocker/dist/esm/index.js')).href);
const ubo = await import(pathToFileURL(path.join(modulesDir, '@gorhill/ubo-core/index.js')).href);

const list = fs.readFileSync(listFile, 'utf8');
const urls = fs.readFileSync(urlFile, 'utf8').split('\n').filter((u) => u.length > 0);

const ghosteryList = ghosteryListFile ? fs.readFileSync(ghosteryListFile, 'utf8') : list;
const engine = ghostery.FiltersEngine.parse(ghosteryList, { loadCosmeticFilters: false, debug: false });
const snfe = await ubo.StaticNetFilteringEngine.create();
await snfe.useLists([{ name: 'list', raw: list }]);

const source = 'https://origin.invalid/';
const out = [];
for (const url of urls) {
  const g = engine.match(ghostery.Request.fromRawDetails({ type: 'script', url, sourceUrl: source }));
  const gv = g.exception ? 'allow' : g.match ? 'block' : 'none';
  const u = snfe.matchRequest({ originURL: source, url, type: 'script' });
  const uv = u === 1 ? 'block' : u === 2 ? 'allow' : 'none';
  out.push(`${url}\t${gv}\t${uv}`);
}
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
