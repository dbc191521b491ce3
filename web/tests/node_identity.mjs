// The WebAssembly build under node renders every corpus song to the native
// converter's PCM: the SHA-256 of each whole render is compared, at each rate.
//   node node_identity.mjs WEB_DIR CONVERTER CORPUS_DIR [RATE...]
// Exits 77 (skipped) when the corpus is missing.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { availableParallelism, cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

if (isMainThread) {
  const [webDir, converter, corpusDir, ...rateArgs] = process.argv.slice(2);
  const rates = rateArgs.length ? rateArgs.map(Number) : [44100, 48000];
  if (!corpusDir || !existsSync(corpusDir)) {
    console.log(`SKIPPED: the corpus folder ${corpusDir} is missing`);
    process.exit(77);
  }
  const songs = readdirSync(corpusDir).filter((n) => !n.endsWith('.debugay') && !n.endsWith('.md')).sort();
  const jobs = songs.flatMap((name) => rates.map((rate) => ({ name, rate })));
  const converterHash = ({ name, rate }) => new Promise((done, fail) => {
    const child = spawn(converter, ['-r', String(rate), join(corpusDir, name), '-'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const hash = createHash('sha256');
    let bytes = 0;
    child.stdout.on('data', (chunk) => { hash.update(chunk); bytes += chunk.length; });
    child.on('error', fail);
    child.on('close', (code) => done(code === 0 ? `${hash.digest("hex")} ${bytes / 4}` : "no song"));
  });

  const workers = Math.max(1, Math.min(jobs.length, (availableParallelism?.() ?? cpus().length) - 1, 6));
  const failures = [];
  let next = 0;
  await Promise.all(Array.from({ length: workers }, () => new Promise((done) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { webDir: resolve(webDir), corpusDir } });
    const take = () => {
      if (next >= jobs.length) { worker.terminate(); done(); return; }
      const job = jobs[next++];
      const expected = converterHash(job);
      worker.once('message', async (got) => {
        const want = await expected;
        if (got !== want) failures.push(`${job.name} at ${job.rate} Hz: wasm ${got}, native ${want}`);
        take();
      });
      worker.postMessage(job);
    };
    take();
  })));
  for (const f of failures) console.log(`FAIL ${f}`);
  console.log(`${jobs.length - failures.length} of ${jobs.length} renders (${songs.length} songs at ${rates.join(' and ')} Hz) equal the converter's`);
  process.exit(failures.length ? 1 : 0);
} else {
  const { loadQuibel } = await import(pathToFileURL(join(workerData.webDir, 'quibel.mjs')).href);
  const q = await loadQuibel();
  parentPort.on('message', ({ name, rate }) => {
    let song;
    try {
      song = q.open(readFileSync(join(workerData.corpusDir, name)), { sampleRate: rate });
    } catch (error) {
      parentPort.postMessage("no song");
      return;
    }
    const hash = createHash('sha256');
    let frames = 0;
    for (let pcm; (pcm = song.renderView(8192)).length;) {
      hash.update(new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength));
      frames += pcm.length / 2;
    }
    song.close();
    parentPort.postMessage(`${hash.digest('hex')} ${frames}`);
  });
}
