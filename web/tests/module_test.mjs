// The JavaScript face of the library (quibel.mjs) under node, on songs built here.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const webDir = process.env.QUIBEL_WEB_DIR;
const { default: loadQuibel, compileQuibel } = await import(pathToFileURL(join(webDir, 'quibel.mjs')).href);
const q = await loadQuibel();

// A PSG stream of `frames` 50 Hz frames: channel A alone, a tone rising frame by frame.
function psgSong(frames) {
  const bytes = [0x50, 0x53, 0x47, 0x1a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  for (let f = 0; f < frames; ++f) bytes.push(0xff, 0, (40 + f) & 0xff, 7, 0x3e, 8, 15);
  bytes.push(0xfd);
  return new Uint8Array(bytes);
}

function renderAll(song, block = 1000) {
  const parts = [];
  for (let pcm; (pcm = song.render(block)).length;) parts.push(pcm);
  const all = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  return all;
}

test('version and formats', () => {
  assert.match(q.version(), /^\d+\.\d+\.\d+$/);
  const formats = q.formats();
  assert.ok(formats.some((f) => f.name === 'PT3' && f.extension === '.pt3'));
  assert.ok(formats.every((f) => f.name && f.extension.startsWith('.')));
});

test('a song: its info, a whole render in any block size, empty at the end', () => {
  for (const sampleRate of [44100, 48000]) {
    const song = q.open(psgSong(100), { sampleRate });
    assert.equal(song.info.format, 'PSG');
    assert.ok(song.info.frames >= 100);  // the stream's frames, as the PSG player counts them
    assert.equal(song.info.chips, 1);
    assert.equal(song.info.songs, 1);
    assert.equal(song.info.ms, Math.round((song.info.frames * 1000) / song.info.frameRate));
    const whole = renderAll(song, 4096);
    assert.ok(Math.abs((whole.length / 2 / sampleRate) * 1000 - song.info.ms) <= 20);
    assert.equal(song.render(128).length, 0);
    assert.equal(song.render(0).length, 0);
    assert.ok(Math.abs(song.tell() - song.info.ms) <= 20);
    song.close();
    assert.throws(() => song.render(128), Error);  // a closed song answers nothing
    const again = q.open(psgSong(100).buffer, { sampleRate });
    assert.deepEqual(renderAll(again, 37), whole);
    again.close();
  }
});

test('the settings: mono is the folded stereo, a track beyond the file is refused', () => {
  const stereo = renderAll(q.open(psgSong(20)));
  const mono = renderAll(q.open(psgSong(20), { layout: 'mono' }));
  assert.equal(mono.length, stereo.length / 2);
  for (let i = 0; i < mono.length; ++i) assert.equal(mono[i], Math.trunc((stereo[2 * i] + stereo[2 * i + 1]) / 2) | 0);
  assert.throws(() => q.open(psgSong(20), { track: 3 }), Error);
  assert.throws(() => q.open(psgSong(20), { layout: 9 }), Error);
});

// As the C API's own seek test: the first frame after a seek is the first a
// straight render emits at the target tick or later, within a few frames of
// the nominal one (the emitted rate is a little above the nominal one).
test('a seek: the position, and a straight render\'s samples from 10 ms on', () => {
  const rate = 44100;
  const straight = renderAll(q.open(psgSong(100), { sampleRate: rate }));
  const settled = rate / 100, window = (rate * 15) / 100;
  for (const ms of [1230, 40, 1800]) {
    const song = q.open(psgSong(100), { sampleRate: rate });
    song.render(30000);
    assert.equal(song.seek(ms), true);
    assert.ok(Math.abs(song.tell() - ms) <= 1);
    const after = song.render(settled + window).subarray(2 * settled);
    const nominal = Math.floor((ms * rate) / 1000);
    let matched = false;
    for (let start = nominal - 4; start <= nominal + nominal / 400 + 4 && !matched; ++start) {
      const from = 2 * (start + settled);
      matched = straight.subarray(from, from + 2 * window).every((v, i) => v === after[i]);
    }
    assert.ok(matched, `output 10 ms after a seek to ${ms} ms differs from the straight render`);
    assert.equal(song.seek(5000), false);
    song.close();
  }
});

test('bytes that are no song or a damaged one throw the library\'s Error', () => {
  const cases = [new Uint8Array(0), new Uint8Array([1, 2, 3, 4]), psgSong(5).subarray(0, 3),
    new TextEncoder().encode('YM4!LeOnArD!\0\0\0\0\0\0\0\0')];
  for (const bytes of cases) {
    assert.throws(() => q.open(bytes), (e) => e instanceof Error && e.message.length > 0 && e.status > 0);
  }
  // The library goes on opening songs after a refusal.
  assert.equal(q.open(psgSong(3)).info.format, 'PSG');
});

test('songs are independent, and a compiled module is shared', async () => {
  const other = await loadQuibel({ module: await compileQuibel() });
  const a = q.open(psgSong(50));
  const b = other.open(psgSong(50));
  const c = q.open(psgSong(50));
  const first = a.render(500);
  assert.deepEqual(c.render(500), first);
  assert.deepEqual(b.render(500), first);
  a.close();
  a.close();
  assert.deepEqual(c.render(500), b.render(500));
});

test('the chips as the render leaves them', () => {
  const song = q.open(psgSong(10));
  song.render(441 * 6);
  const [chip, second] = song.chips();
  assert.equal(second, undefined);
  assert.equal(chip.registers[7], 0x3e);
  assert.equal(chip.registers[8], 15);
  assert.ok(chip.registers[0] >= 40 && chip.registers[0] <= 46);
});
