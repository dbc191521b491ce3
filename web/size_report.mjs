// What the page loads, raw and gzipped (level 9), against the budget.
//   node size_report.mjs WEB_DIR [BUDGET_KB]   with a budget, exits 1 over it
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const PAGE = ['index.html', 'player.css', 'player.js', 'chip_view.js', 'quibel.mjs', 'quibel_core.mjs',
  'quibel_core.wasm', 'worklet.js'];
const [dir, budgetArg] = process.argv.slice(2);
const budget = budgetArg === undefined ? null : Number(budgetArg) * 1024;
let raw = 0, gzipped = 0;
const kb = (n) => `${(n / 1024).toFixed(1)} KB`.padStart(10);
for (const name of PAGE) {
  const bytes = readFileSync(join(dir, name));
  const packed = gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  gzipped += packed;
  console.log(`${name.padEnd(18)}${kb(bytes.length)}${kb(packed)} gzipped`);
}
console.log(`${'the page'.padEnd(18)}${kb(raw)}${kb(gzipped)} gzipped` + (budget ? ` (budget ${kb(budget).trim()})` : ''));
process.exit(budget !== null && gzipped > budget ? 1 : 0);
