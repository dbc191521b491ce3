// The song renders here, on the audio thread, at the context's rate: nothing
// is resampled, and a busy page cannot make a gap. The page sends commands
// (load, play, pause, seek, repeat); a command with `atFrame` waits for that
// frame of the context's output, so that a test can place it exactly. The
// processor reports the position and the chips' registers about 90 times a
// second, and the end of each song.
import { loadQuibel } from './quibel.mjs';

const QUANTUM = 128;
const REPORT_EVERY = 4;  // quanta between position reports

class QuibelPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.song = null;
    this.id = null;
    this.playing = false;
    this.pending = [...(options.processorOptions.commands ?? [])];  // waiting for their frame, in arrival order
    this.quanta = 0;
    this.lib = null;
    const { module, wasm } = options.processorOptions;
    loadQuibel({ module, wasm }).then(
      (lib) => { this.lib = lib; this.port.postMessage({ type: 'ready' }); },
      (error) => this.port.postMessage({ type: 'error', message: `the player could not start: ${error.message}` }));
    this.port.onmessage = (event) => this.pending.push(event.data);
  }

  // Carries out a command at output frame `frame`.
  run(command, frame) {
    switch (command.type) {
      case 'load': {
        this.song?.close();
        this.song = null;
        this.id = command.id;
        try {
          this.song = this.lib.open(command.bytes, { sampleRate, track: command.track ?? 0, repeat: command.repeat ?? 0 });
          if (command.ms) this.song.seek(command.ms);
          this.playing = command.play ?? true;
          this.port.postMessage({ type: 'loaded', id: this.id, info: this.song.info, atFrame: frame });
        } catch (error) {
          this.port.postMessage({ type: 'error', id: this.id, message: error.message });
        }
        break;
      }
      case 'play': this.playing = true; break;
      case 'pause': this.playing = false; break;
      case 'stop': this.song?.close(); this.song = null; this.playing = false; break;
      case 'seek':
        if (this.song && !this.song.seek(command.ms)) this.end(frame);
        this.report();
        break;
      case 'repeat': this.song?.setRepeat(command.repeat); break;
    }
  }

  end(atFrame) {
    this.port.postMessage({ type: 'ended', id: this.id, atFrame });
    this.song.close();
    this.song = null;
  }

  report() {
    if (!this.song) return;
    this.port.postMessage({ type: 'position', id: this.id, ms: this.song.tell(), chips: this.song.chips() });
  }

  // Frames [from, to) of this quantum: the song's, or silence.
  fill(left, right, from, to) {
    if (!this.song || !this.playing || to <= from) return;
    let pcm;
    try {
      pcm = this.song.renderView(to - from);
    } catch (error) {  // a processor that throws is stopped for good
      this.port.postMessage({ type: 'error', id: this.id, message: error.message });
      this.song.close();
      this.song = null;
      return;
    }
    const frames = pcm.length / 2;
    for (let i = 0; i < frames; ++i) {
      left[from + i] = pcm[2 * i] / 32768;
      right[from + i] = pcm[2 * i + 1] / 32768;
    }
    if (frames < to - from) this.end(currentFrame + from + frames);
  }

  // A command due inside the quantum splits it, so it takes effect at its frame.
  process(inputs, outputs) {
    if (!this.lib) return true;
    const [left, right] = outputs[0];
    for (let at = 0; at < QUANTUM;) {
      while (this.pending.length && !(this.pending[0].atFrame > currentFrame + at)) this.run(this.pending.shift(), currentFrame + at);
      const next = this.pending.length ? this.pending[0].atFrame - currentFrame : QUANTUM;
      const to = Math.min(QUANTUM, next);
      this.fill(left, right, at, to);
      at = to;
    }
    if (++this.quanta % REPORT_EVERY === 0) this.report();
    return true;
  }
}

registerProcessor('quibel-player', QuibelPlayer);
