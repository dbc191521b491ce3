// The WebAssembly build's render speed under node against the native
// converter's, song by song over a folder (one at a time, on an idle machine).
//   node node_speed.mjs WEB_DIR CONVERTER CORPUS_DIR [RATE]
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webDir, converter, corpusDir, rateArg] = process.argv.slice(2);
const rate = Number(rateArg ?? 44100);
const { loadQuibel } = await import(pathToFileURL(join(resolve(webDir), 'quibel.mjs')).href);
const q = await loadQuibel();
const songs = readdirSync(corpusDir).filter((n) => !n.endsWith('.debugay') && !n.endsWith('.md')).sort();

// The best of `runs` wall times, in seconds.
const best = (runs, work) => Math.min(...Array.from({ length: runs }, () => {
  const start = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - start) / 1e9;
}));

console.log(`${'song'.padEnd(36)}${'audio s'.padStart(9)}${'native x'.padStart(10)}${'wasm x'.padStart(9)}${'wasm/native'.padStart(13)}`);
let slowest = Infinity;
for (const name of songs) {
  const path = join(corpusDir, name);
  const bytes = readFileSync(path);
  let frames = 0;
  const wasm = best(2, () => {
    let song;
    try { song = q.open(bytes, { sampleRate: rate }); } catch { frames = -1; return; }
    frames = 0;
    for (let n; (n = song.renderView(4096).length / 2);) frames += n;
    song.close();
  });
  if (frames <= 0) continue;
  const native = best(2, () => spawnSync(converter, ['-r', String(rate), path, '/dev/null'], { stdio: 'ignore' }));
  const seconds = frames / rate;
  const ratio = native / wasm;
  slowest = Math.min(slowest, ratio);
  console.log(`${name.padEnd(36)}${seconds.toFixed(1).padStart(9)}${(seconds / native).toFixed(0).padStart(10)}` +
    `${(seconds / wasm).toFixed(0).padStart(9)}${ratio.toFixed(2).padStart(13)}`);
}
console.log(`slowest: the wasm at ${slowest.toFixed(2)} of the native speed (budget: 0.33)`);
