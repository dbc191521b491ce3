// The page: a list of songs from files, folders or drops, played through the
// AudioWorklet in worklet.js; the wasm is compiled once here and handed to it.
import { compileQuibel, loadQuibel } from './quibel.mjs';
import { ChipView } from './chip_view.js';

const $ = (id) => document.getElementById(id);
const wasmModule = await compileQuibel();
const lib = await loadQuibel({ module: wasmModule });
const extensions = new Set(lib.formats().map((f) => f.extension));

// One AudioWorkletNode playing songs into `destination` of any BaseAudioContext.
class Player {
  // `commands` are the worklet's first, there before it renders.
  static async create(context, destination, commands = []) {
    await context.audioWorklet.addModule(new URL('worklet.js', import.meta.url));
    try {
      return new Player(context, destination, { module: wasmModule, commands });
    } catch (error) {
      if (error.name !== 'DataCloneError') throw error;
      // A browser that cannot post a compiled module to the worklet gets the bytes.
      const wasm = await (await fetch(new URL('quibel_core.wasm', import.meta.url))).arrayBuffer();
      return new Player(context, destination, { wasm, commands });
    }
  }

  constructor(context, destination, processorOptions) {
    this.context = context;
    this.node = new AudioWorkletNode(context, 'quibel-player', {
      numberOfInputs: 0, outputChannelCount: [2], processorOptions,
    });
    this.node.connect(destination);
    this.listeners = {};
    this.ready = new Promise((resolve) => { this.listeners.ready = resolve; });
    this.node.port.onmessage = (event) => this.listeners[event.data.type]?.(event.data);
  }

  on(type, listener) { this.listeners[type] = listener; }
  send(command) { this.node.port.postMessage(command); }
}

// ---- The list ----

const entries = [];  // {name, bytes, track, info} or {name, error}
const counts = { files: 0, notSongs: 0 };

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
}

// Every song of every file; a file of a known extension that does not open is
// listed with its error, any other file that is no song only counted.
async function addFiles(files) {
  const pathOf = (file) => file.path || file.webkitRelativePath || file.name;
  const sorted = [...files].sort((a, b) => pathOf(a).localeCompare(pathOf(b)));
  for (const file of sorted) {
    ++counts.files;
    const name = pathOf(file);
    const bytes = new Uint8Array(await file.arrayBuffer());
    let first;
    try {
      first = lib.open(bytes);
    } catch (error) {
      if (extensions.has(extensionOf(file.name))) entries.push({ name, error: error.message });
      else ++counts.notSongs;
      continue;
    }
    const songs = first.info.songs;
    entries.push({ name, bytes, track: 0, info: first.info });
    first.close();
    for (let track = 1; track < songs; ++track) {
      try {
        const song = lib.open(bytes, { track });
        entries.push({ name, bytes, track, info: song.info });
        song.close();
      } catch (error) {
        entries.push({ name, track, error: error.message });
      }
    }
  }
  showList();
}

function clock(ms) {
  if (!(ms >= 0)) return '∞';
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function showList() {
  const body = $('list').tBodies[0];
  body.replaceChildren(...entries.map((entry, i) => {
    const row = document.createElement('tr');
    const cell = (text, cls) => {
      const td = document.createElement('td');
      td.textContent = text;
      if (cls) td.className = cls;
      row.append(td);
    };
    cell(String(i + 1));
    const file = entry.name.split('/').pop();
    if (entry.error) {
      row.className = 'broken';
      cell(file);
      cell(entry.error, 'error');
      cell(extensionOf(file).slice(1).toUpperCase());
      cell('');
    } else {
      const { info } = entry;
      const many = info.songs > 1 ? ` (${entry.track + 1}/${info.songs})` : '';
      cell((info.title || file) + many);
      cell(info.author);
      cell(info.chips > 1 ? `${info.format} ×2` : info.format);
      cell(clock(info.ms));
      row.addEventListener('click', () => play(i));
    }
    if (i === state.current) row.classList.add('current');
    return row;
  }));
  const songs = entries.filter((e) => !e.error).length;
  const broken = entries.length - songs;
  $('summary').textContent = `${songs} songs from ${counts.files} files` +
    (broken ? `, ${broken} damaged` : '') + (counts.notSongs ? `, ${counts.notSongs} no song` : '');
}

// Files of a drop, folders walked.
async function droppedFiles(items) {
  const files = [];
  const walk = async (entry, path) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      file.path = path + file.name;
      files.push(file);
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const child of batch) await walk(child, `${path}${entry.name}/`);
      }
    }
  };
  await Promise.all([...items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean).map((e) => walk(e, '')));
  return files;
}

// ---- Playing ----

const state = {
  current: -1, playing: false, ms: 0, id: 0, dragging: false, clickedAt: 0, firstSoundMs: null, played: new Set(),
};
let live = null;  // {context, gain, player}
const chipView = new ChipView($('chips'));

async function livePlayer() {
  if (!live) {
    const context = new AudioContext();
    const gain = new GainNode(context, { gain: Number($('volume').value) });
    gain.connect(context.destination);
    live = { context, gain, player: Player.create(context, gain) };
    live.player = await live.player;
    await live.player.ready;
    live.player.on('loaded', (m) => {
      if (m.id !== state.id) return;
      state.firstSoundMs = performance.now() - state.clickedAt + 1000 * (context.outputLatency || context.baseLatency || 0);
    });
    live.player.on('position', (m) => {
      if (m.id !== state.id) return;
      state.ms = m.ms;
      chipView.update(m.chips, entries[state.current]?.info.chipClock);
      if (!state.dragging) $('position').value = passPosition(m.ms);
      $('time').textContent = clock(passPosition(m.ms));
    });
    live.player.on('ended', (m) => { if (m.id === state.id) next(true); });
    live.player.on('error', (m) => {
      if (m.id !== state.id) return;
      entries[state.current].error = m.message;
      showList();
      next(true);
    });
  } else if (live.player instanceof Promise) {
    await live.player;
  }
  return live;
}
// Ready before the first click, so that the first sound comes quickly; the
// context itself starts on the click.
livePlayer();

async function play(index, ms = 0) {
  const entry = entries[index];
  if (!entry || entry.error) return;
  state.clickedAt = performance.now();
  const { context, player } = await livePlayer();
  await context.resume();
  state.current = index;
  state.id += 1;
  state.playing = true;
  state.ms = ms;
  player.send({ type: 'load', id: state.id, bytes: entry.bytes, track: entry.track, repeat: $('loop').checked ? -1 : 0, ms });
  const { info } = entry;
  $('now-title').textContent = `${info.title || entry.name}${info.songs > 1 ? ` (${entry.track + 1}/${info.songs})` : ''}`;
  $('now-author').textContent = info.author ? `— ${info.author}` : '';
  $('position').max = Math.max(0, info.ms);
  $('length').textContent = clock(info.ms);
  $('play').classList.add('playing');
  chipView.clear();
  showList();
  document.querySelector('#list tr.current')?.scrollIntoView({ block: 'nearest' });
}

function playable() {
  return entries.map((e, i) => (e.error ? -1 : i)).filter((i) => i >= 0);
}

// The next song: in order, or with shuffle each song once in a random order;
// round again with repeat (or when asked for); at the list's end, stop.
function next(automatic = false) {
  const order = playable();
  if (!order.length) return stop();
  if ($('shuffle').checked) {
    state.played.add(state.current);
    let left = order.filter((i) => !state.played.has(i));
    if (!left.length) {
      if (automatic && !$('repeat').checked) return stop();
      state.played = new Set([state.current]);
      left = order.length > 1 ? order.filter((i) => i !== state.current) : order;
    }
    return play(left[Math.floor(Math.random() * left.length)]);
  }
  const after = order.find((i) => i > state.current);
  if (after !== undefined) return play(after);
  if ($('repeat').checked || !automatic) return play(order[0]);
  return stop();
}

function previous() {
  if (state.ms > 3000) return play(state.current);
  const order = playable();
  const before = order.filter((i) => i < state.current).pop();
  return play(before ?? order[order.length - 1]);
}

function stop() {
  state.playing = false;
  live?.player.send?.({ type: 'stop' });
  $('play').classList.remove('playing');
}

function togglePlay() {
  if (state.current < 0) return next();
  if (!live || live.player instanceof Promise) return;
  state.playing = !state.playing;
  if (state.playing) live.context.resume();
  live.player.send({ type: state.playing ? 'play' : 'pause' });
  $('play').classList.toggle('playing', state.playing);
}

function seek(ms) {
  if (state.current < 0 || !live) return;
  const length = entries[state.current].info.ms;
  const target = Math.max(0, $('loop').checked ? ms : Math.min(ms, length));
  state.ms = target;
  live.player.send({ type: 'seek', ms: target });
}

// Where the bar shows a position that counts across repeats: the first pass
// runs to the end, each later one from the loop point to the end again.
function passPosition(ms) {
  const { info } = entries[state.current];
  const loopMs = (info.loopFrame * 1000) / info.frameRate;
  if (ms < info.ms || info.ms <= loopMs) return Math.min(ms, info.ms);
  return loopMs + ((ms - info.ms) % (info.ms - loopMs));
}

// The position in the current pass that a point of the bar stands for.
function barTarget(value) {
  const { info } = entries[state.current];
  const loopMs = (info.loopFrame * 1000) / info.frameRate;
  if (state.ms < info.ms || value < loopMs || info.ms <= loopMs) return value;
  return state.ms - passPosition(state.ms) + value;
}

// ---- WAV export: the converter's bytes behind a WAV header ----

function wavHeader(rate, dataBytes) {
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, s) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF'); header.setUint32(4, 36 + dataBytes, true); text(8, 'WAVE');
  text(12, 'fmt '); header.setUint32(16, 16, true); header.setUint16(20, 1, true); header.setUint16(22, 2, true);
  header.setUint32(24, rate, true); header.setUint32(28, rate * 4, true); header.setUint16(32, 4, true);
  header.setUint16(34, 16, true); text(36, 'data'); header.setUint32(40, dataBytes, true);
  return header.buffer;
}

async function exportWav() {
  const entry = entries[state.current];
  if (!entry) return;
  const rate = live?.context.sampleRate ?? 44100;
  const song = lib.open(entry.bytes, { sampleRate: rate, track: entry.track });
  const parts = [];
  let bytes = 0;
  $('export').disabled = true;
  try {
    for (let pcm; (pcm = song.render(rate)).length;) {
      parts.push(pcm);
      bytes += pcm.byteLength;
      await new Promise((resolve) => setTimeout(resolve));  // the page stays alive
    }
  } finally {
    song.close();
    $('export').disabled = false;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([wavHeader(rate, bytes), ...parts], { type: 'audio/wav' }));
  const base = entry.name.split('/').pop().replace(/\.[^.]*$/, '');
  link.download = `${base}${entry.info.songs > 1 ? `-${entry.track + 1}` : ''}.wav`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// ---- Controls ----

$('files').addEventListener('change', (e) => addFiles(e.target.files));
$('folder').addEventListener('change', (e) => addFiles(e.target.files));
document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  const walked = await droppedFiles(e.dataTransfer.items);
  addFiles(walked.length ? walked : e.dataTransfer.files);
});
$('play').addEventListener('click', togglePlay);
$('next').addEventListener('click', () => next());
$('prev').addEventListener('click', previous);
$('export').addEventListener('click', exportWav);
$('loop').addEventListener('change', (e) => live?.player.send?.({ type: 'repeat', repeat: e.target.checked ? -1 : 0 }));
$('volume').addEventListener('input', (e) => { if (live?.gain) live.gain.gain.value = Number(e.target.value); });
$('position').addEventListener('input', (e) => { state.dragging = true; $('time').textContent = clock(Number(e.target.value)); });
$('position').addEventListener('change', (e) => {
  state.dragging = false;
  if (state.current >= 0) seek(barTarget(Number(e.target.value)));
});

// The keys of `quibel play`.
document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement && e.target.type !== 'checkbox' && e.target.type !== 'range') return;
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const keys = {
    ' ': togglePlay,
    ArrowLeft: () => seek(state.ms - 5000), ArrowRight: () => seek(state.ms + 5000),
    ArrowDown: () => seek(state.ms - 60000), ArrowUp: () => seek(state.ms + 60000),
    n: () => next(), p: previous,
    l: () => { $('loop').click(); },
  };
  const action = keys[e.key.length === 1 ? e.key.toLowerCase() : e.key];
  if (!action) return;
  e.preventDefault();
  // A focused button or box would take the key again as a click.
  if (e.target instanceof HTMLButtonElement || e.target instanceof HTMLInputElement) e.target.blur();
  action();
});

// ---- For tests and measurements: a song through the same worklet, offline ----

// Renders entry `entry` for `frames` frames at `rate` through the worklet in
// an OfflineAudioContext, with `events` ({atFrame, type: 'seek', ms} or
// {atFrame, type: 'load', entry}) applied at their frames. Returns the SHA-256
// of the first `hashFrames` frames as 16-bit PCM, the frames of `ranges`
// ([from, to) pairs) as base64, and the render's wall time.
async function renderOffline({ entry, rate, frames, hashFrames = frames, events = [], ranges = [] }) {
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  const loadOf = (index, extra) => ({ type: 'load', id: index, bytes: entries[index].bytes, track: entries[index].track, ...extra });
  // Given at the start: an offline render outruns messages sent while it runs.
  const commands = [loadOf(entry, { atFrame: 0 }), ...events.map((e) => (e.type === 'load' ? loadOf(e.entry, e) : e))];
  const player = await Player.create(context, context.destination, commands);
  const reports = [];
  for (const type of ['loaded', 'ended', 'error']) player.on(type, (m) => reports.push({ type, id: m.id, atFrame: m.atFrame, message: m.message }));
  await player.ready;
  const started = performance.now();
  const buffer = await context.startRendering();
  const wallMs = performance.now() - started;
  const [left, right] = [buffer.getChannelData(0), buffer.getChannelData(1)];
  const pcm = new Int16Array(2 * frames);
  for (let i = 0; i < frames; ++i) {
    pcm[2 * i] = Math.round(left[i] * 32768);
    pcm[2 * i + 1] = Math.round(right[i] * 32768);
  }
  const digest = await crypto.subtle.digest('SHA-256', pcm.subarray(0, 2 * hashFrames));
  const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const base64 = (from, to) => {
    const bytes = new Uint8Array(pcm.buffer, 4 * from, 4 * (to - from));
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  await new Promise((resolve) => setTimeout(resolve, 50));  // the worklet's last reports
  return { sha256: hex, wallMs, reports, ranges: ranges.map(([from, to]) => base64(from, to)) };
}

window.quibelPage = {
  entries: () => entries.map((e) => ({ name: e.name, track: e.track, error: e.error ?? null, ...(e.info ?? {}) })),
  summary: () => $('summary').textContent,
  state: () => ({ ...state, sampleRate: live?.context?.sampleRate ?? null }),
  play,
  renderOffline,
};
document.body.dataset.ready = 'true';
