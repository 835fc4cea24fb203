// The benchmark's clock: median batch times, so a busy machine's disturbed batches count little.
// Plain code without node's modules: it also runs inside the browser.

const MIN_TIME_MS = 1000;
const BATCH_MS = 20;

export interface Timing {
  perOpMs: number;
  runs: number;
}

// Runs `op` in batches of at least BATCH_MS each until MIN_TIME_MS has passed (and at least
// `minRuns` runs), after one warm-up run. The median batch is reported.
export async function time(op: () => unknown, minRuns = 3): Promise<Timing> {
  await op();
  const perOp: number[] = [];
  let runs = 0;
  const start = performance.now();
  while (runs < minRuns || performance.now() - start < MIN_TIME_MS) {
    const batchStart = performance.now();
    let inBatch = 0;
    do {
      await op();
      inBatch++;
    } while (performance.now() - batchStart < BATCH_MS);
    perOp.push((performance.now() - batchStart) / inBatch);
    runs += inBatch;
  }
  perOp.sort((a, b) => a - b);
  return { perOpMs: perOp[Math.floor(perOp.length / 2)]!, runs };
}

export const fmtMs = (ms: number) => (ms >= 100 ? ms.toFixed(0) : ms >= 1 ? ms.toFixed(2) : ms.toFixed(3)) + ' ms';

export const line = (name: string, value: string, extra = '') =>
  console.log(`  ${name.padEnd(44)} ${value.padStart(14)}  ${extra}`);
