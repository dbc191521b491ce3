// The chips as they play: per chip, the three channels' levels with what each
// hears (tone, noise, envelope), and a piano roll of their notes over the last
// seconds. Fed register snapshots by the worklet; drawn at the display's rate.

const CHANNEL_COLOURS = ['#f0b429', '#4fc3f7', '#ef6aa8'];
const ROLL_SECONDS = 4;
const LOWEST_NOTE = 24, HIGHEST_NOTE = 108;  // C1 to C8

// What one channel of a chip is doing, from its registers.
export function channelState(registers, envelopeStep, channel, clock) {
  const period = registers[2 * channel] | ((registers[2 * channel + 1] & 0x0f) << 8);
  const mixer = registers[7];
  const amplitude = registers[8 + channel];
  const tone = ((mixer >> channel) & 1) === 0;
  const noise = ((mixer >> (channel + 3)) & 1) === 0;
  const envelope = (amplitude & 0x10) !== 0;
  const level = envelope ? envelopeStep / 31 : (amplitude & 0x0f) / 15;
  const frequency = period > 0 ? clock / (16 * period) : 0;
  const note = frequency > 0 ? 69 + 12 * Math.log2(frequency / 440) : null;
  return { tone, noise, envelope, level, note: tone && level > 0 ? note : null };
}

export class ChipView {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.clock = 1773450;
    this.chips = [];
    this.history = [];  // the snapshots of the last seconds: {time, chips: [[state × 3]]}
    this.frame = () => { this.draw(); requestAnimationFrame(this.frame); };
    requestAnimationFrame(this.frame);
  }

  // A new snapshot of the chips' registers, [{registers, envelope}].
  update(chips, clock) {
    this.clock = clock || this.clock;
    this.chips = chips.map((chip) => [0, 1, 2].map((c) => channelState(chip.registers, chip.envelope, c, this.clock)));
    this.history.push({ time: performance.now() / 1000, chips: this.chips });
  }

  clear() {
    this.chips = [];
    this.history = [];
  }

  draw() {
    const { canvas, context: g } = this;
    const scale = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * scale), height = Math.round(canvas.clientHeight * scale);
    if (canvas.width !== width || canvas.height !== height) {
      Object.assign(canvas, { width, height });
      this.blank = false;
    }
    const now = performance.now() / 1000;
    if (!this.chips.length && !this.history.length && this.blank) return;
    this.blank = !this.chips.length && !this.history.length;
    while (this.history.length && this.history[0].time < now - ROLL_SECONDS) this.history.shift();

    g.clearRect(0, 0, width, height);
    const count = Math.max(1, this.chips.length);
    const chipWidth = width / count;
    g.font = `${11 * scale}px system-ui, sans-serif`;
    for (let chip = 0; chip < count; ++chip) this.drawChip(chip, chip * chipWidth, chipWidth, height, scale, now);
  }

  drawChip(chip, x0, w, h, scale, now) {
    const g = this.context;
    const pad = 8 * scale;
    const barsWidth = Math.min(150 * scale, w * 0.4);
    const barWidth = (barsWidth - 4 * pad) / 3;
    const top = pad + 14 * scale, bottom = h - pad - 14 * scale;
    const channels = this.chips[chip] ?? [];
    for (let c = 0; c < 3; ++c) {
      const x = x0 + pad + c * (barWidth + pad);
      const state = channels[c];
      g.fillStyle = '#22252e';
      g.fillRect(x, top, barWidth, bottom - top);
      if (state) {
        const filled = (bottom - top) * state.level;
        g.fillStyle = CHANNEL_COLOURS[c];
        g.globalAlpha = state.tone || state.noise ? 1 : 0.35;
        g.fillRect(x, bottom - filled, barWidth, filled);
        g.globalAlpha = 1;
        const uses = `${state.tone ? 'T' : '·'}${state.noise ? 'N' : '·'}${state.envelope ? 'E' : '·'}`;
        g.fillStyle = '#e6e6e6';
        g.fillText(uses, x, h - pad);
      }
      g.fillStyle = '#8a90a0';
      g.fillText('ABC'[c], x + barWidth / 2 - 3 * scale, top - 3 * scale);
    }

    // The piano roll: time runs left to right, pitch upwards.
    const rollX = x0 + barsWidth, rollW = w - barsWidth - pad;
    if (rollW < 20) return;
    g.fillStyle = '#15171d';
    g.fillRect(rollX, top, rollW, bottom - top);
    g.strokeStyle = '#23262f';
    for (let octave = LOWEST_NOTE; octave <= HIGHEST_NOTE; octave += 12) {
      const y = bottom - ((octave - LOWEST_NOTE) / (HIGHEST_NOTE - LOWEST_NOTE)) * (bottom - top);
      g.beginPath(); g.moveTo(rollX, y); g.lineTo(rollX + rollW, y); g.stroke();
    }
    const noteHeight = Math.max(2 * scale, (bottom - top) / (HIGHEST_NOTE - LOWEST_NOTE));
    for (let i = 1; i < this.history.length; ++i) {
      const { time, chips } = this.history[i];
      if (time - this.history[i - 1].time > 0.1) continue;  // paused between them
      const x = rollX + rollW * (1 - (now - time) / ROLL_SECONDS);
      const x1 = rollX + rollW * (1 - (now - this.history[i - 1].time) / ROLL_SECONDS);
      for (let c = 0; c < 3; ++c) {
        const state = chips[chip]?.[c];
        if (!state || state.note === null || state.note < LOWEST_NOTE || state.note > HIGHEST_NOTE) continue;
        const y = bottom - ((state.note - LOWEST_NOTE) / (HIGHEST_NOTE - LOWEST_NOTE)) * (bottom - top);
        g.fillStyle = CHANNEL_COLOURS[c];
        g.globalAlpha = 0.25 + 0.75 * state.level;
        g.fillRect(x1, y - noteHeight / 2, Math.max(1, x - x1 + 0.5), noteHeight);
      }
    }
    g.globalAlpha = 1;
    if (this.chips.length > 1) {
      g.fillStyle = '#8a90a0';
      g.fillText(`chip ${chip + 1}`, rollX + 4 * scale, top + 12 * scale);
    }
  }
}
