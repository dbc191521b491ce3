// quibel in JavaScript: the C API over the WebAssembly build, the same in a
// page, a worker, an AudioWorklet and node.
//
//   const q = await loadQuibel();            // or loadQuibel({module}) in a worklet
//   const song = q.open(bytes, {sampleRate: 48000});
//   song.info;                               // format, title, author, frames, ms, songs, chips...
//   const pcm = song.render(4096);           // Int16Array, interleaved stereo; empty at the end
//   song.seek(30000); song.tell(); song.close();
import createQuibelCore from './quibel_core.mjs';

// Offsets in the wasm32 layouts of quibel_settings and quibel_info (checked at
// compile time in web_glue.cpp).
const SETTINGS_SIZE = 24;
const INFO_SIZE = 80;
const CHIP_BYTES = 17;  // per chip: R0-R15, then the envelope step
const STATUS_END = 6;
const LAYOUTS = ['ABC', 'ACB', 'BAC', 'BCA', 'CAB', 'CBA', 'MONO'];

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

function allocate(core, bytes) {
  const at = core._malloc(bytes);
  if (at === 0) throw Object.assign(new Error('out of memory'), { status: 4 });
  return at;
}

// The compiled wasm, to instantiate here or to post to a worklet or worker.
export async function compileQuibel(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source) return WebAssembly.compile(source);
  // Made here: an AudioWorklet, which is always given the module, has no URL.
  const wasmUrl = new URL('quibel_core.wasm', import.meta.url);
  if (isNode) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(wasmUrl));
  }
  const response = fetch(wasmUrl);
  if (WebAssembly.compileStreaming) {
    try {
      return await WebAssembly.compileStreaming(response);
    } catch {
      // A server without the wasm MIME type: compile the bytes instead.
    }
  }
  return WebAssembly.compile(await (await fetch(wasmUrl)).arrayBuffer());
}

// The library, ready to open songs. `options.module` is a compiled module (from
// compileQuibel) and `options.wasm` the module's bytes; without either it is
// fetched from beside this file (read from disk under node); an AudioWorklet,
// which cannot fetch, is given one.
export async function loadQuibel(options = {}) {
  const module = await compileQuibel(options.module ?? options.wasm);
  const core = await createQuibelCore({
    instantiateWasm(imports, receive) {
      receive(new WebAssembly.Instance(module, imports), module);
      return {};
    },
    // Else the loader makes a URL, which an AudioWorklet lacks; it fetches nothing.
    locateFile: (path) => path,
    print() {},
    printErr() {},
  });
  return new Quibel(core);
}
export default loadQuibel;

class Quibel {
  constructor(core) {
    this.core = core;
  }

  // The library's version, "major.minor.patch".
  version() {
    return this.core.UTF8ToString(this.core._quibel_version());
  }

  // The formats in the order their content checks run: [{name, extension}].
  formats() {
    const list = [];
    const base = this.core._quibel_formats();
    for (let at = base; ; at += 8) {
      const name = this.core.HEAPU32[at >> 2];
      if (name === 0) return list;
      list.push({ name: this.core.UTF8ToString(name), extension: this.core.UTF8ToString(this.core.HEAPU32[(at + 4) >> 2]) });
    }
  }

  // Opens a song from bytes (an ArrayBuffer or typed array); throws an Error
  // with the library's message when they are no song or a damaged one.
  // settings: sampleRate (44100), track (0), oversample (2), layout ('ABC'
  // or 0-6), repeat (0: one pass, -1: for ever).
  open(bytes, settings = {}) {
    const c = this.core;
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength);
    const layout = typeof settings.layout === 'string' ? LAYOUTS.indexOf(settings.layout.toUpperCase()) : settings.layout ?? 0;
    const scratch = allocate(c, SETTINGS_SIZE + 4 + Math.max(1, data.length));
    try {
      const s = scratch >> 2;
      c.HEAP32.set([0, settings.sampleRate ?? 0, settings.oversample ?? 0, layout, settings.track ?? 0, settings.repeat ?? 0], s);
      const songAt = scratch + SETTINGS_SIZE;
      const bytesAt = songAt + 4;
      c.HEAPU8.set(data, bytesAt);
      const status = c._quibel_open_memory(bytesAt, data.length, scratch, songAt);
      const handle = c.HEAPU32[songAt >> 2];
      if (status !== 0) {
        const detail = handle ? c.UTF8ToString(c._quibel_last_error(handle)) : '';
        c._quibel_close(handle);
        const error = new Error(detail || c.UTF8ToString(c._quibel_status_string(status)));
        error.status = status;
        throw error;
      }
      return new Song(c, handle, layout === 6 ? 1 : 2);
    } finally {
      c._free(scratch);
    }
  }
}

class Song {
  constructor(core, handle, channels) {
    this.core = core;
    this.handle = handle;
    this.channels = channels;
    this.capacity = 0;
    this.buffer = 0;
    // quibel_info, then tell's int64, then the chip bytes (malloc aligns to 8).
    this.scratch = allocate(core, INFO_SIZE + 8 + 2 * CHIP_BYTES);
    this.info = this.readInfo();
  }

  readInfo() {
    const c = this.core;
    const at = this.scratch;
    this.check(c._quibel_get_info(this.handle, at));
    const u32 = (offset) => c.HEAPU32[(at + offset) >> 2];
    const i32 = (offset) => c.HEAP32[(at + offset) >> 2];
    const text = (offset) => c.UTF8ToString(u32(offset));
    const view = new DataView(c.HEAPU8.buffer);
    const ms = Number(view.getBigInt64(at + 64, true));
    const flags = u32(72);
    return {
      format: text(0), title: text(4), author: text(8), comment: text(12), program: text(16), tracker: text(20),
      frames: i32(24), loopFrame: i32(28), frameRate: view.getFloat64(at + 32, true),
      chipClock: u32(40), chipType: i32(44) === 0 ? 'AY-3-8910' : 'YM2149', chips: i32(48),
      track: i32(52), songs: i32(56), ms, z80: (flags & 1) !== 0, effects: (flags & 2) !== 0,
    };
  }

  check(status) {
    if (status === 0 || status === STATUS_END) return status;
    const c = this.core;
    const detail = c.UTF8ToString(c._quibel_last_error(this.handle));
    const error = new Error(detail || c.UTF8ToString(c._quibel_status_string(status)));
    error.status = status;
    throw error;
  }

  // The next `frames` sample frames, interleaved (2 samples a frame, 1 for
  // mono); shorter at the end, empty once the song has ended. The view is into
  // the module's memory and valid until the song's next call.
  renderView(frames) {
    const c = this.core;
    if (!(frames > 0)) return new Int16Array(0);
    if (frames > this.capacity) {
      c._free(this.buffer);
      this.buffer = 0;
      this.capacity = 0;
      this.buffer = allocate(c, frames * this.channels * 2);
      this.capacity = frames;
    }
    const got = c._quibel_render(this.handle, this.buffer, frames);
    if (got < 0) this.check(-got);
    return new Int16Array(c.HEAPU8.buffer, this.buffer, Math.max(got, 0) * this.channels);
  }

  // As renderView, in an array of its own.
  render(frames) {
    return this.renderView(frames).slice();
  }

  // Moves to `ms` milliseconds from the start; false past the end.
  seek(ms) {
    return this.check(this.core._quibel_seek_ms(this.handle, BigInt(Math.max(0, Math.trunc(ms))))) === 0;
  }

  // The playing position in milliseconds.
  tell() {
    const c = this.core;
    const at = this.scratch + INFO_SIZE;
    this.check(c._quibel_tell_ms(this.handle, at));
    return Number(new DataView(c.HEAPU8.buffer).getBigInt64(at, true));
  }

  // Repeats while playing: -1 for ever, N to stop once N loops in all are played.
  setRepeat(repeat) {
    this.check(this.core._quibel_set_repeat(this.handle, repeat));
  }

  // The chips as the last render left them: [{registers: Uint8Array(16), envelope: 0-31}].
  chips() {
    const c = this.core;
    const base = this.scratch + INFO_SIZE + 8;
    const count = c._quibel_web_chips(this.handle, base);
    const chips = [];
    for (let i = 0; i < count; ++i) {
      const at = base + i * CHIP_BYTES;
      chips.push({ registers: c.HEAPU8.slice(at, at + 16), envelope: c.HEAPU8[at + 16] });
    }
    return chips;
  }

  // Frees the song; it answers nothing afterwards.
  close() {
    if (!this.handle) return;
    const c = this.core;
    c._quibel_close(this.handle);
    c._free(this.buffer);
    c._free(this.scratch);
    this.handle = this.buffer = this.scratch = this.capacity = 0;
  }
}
