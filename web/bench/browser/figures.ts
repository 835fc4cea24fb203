// How the browser benchmarks print their figures: each beside the anchor measured in the same run
// (these machines are shared, so absolute times drift) with the ratio and the goal it is held to.
// A benchmark builds a list of Figure and prints it with printFigures; nothing here passes or fails.
import { loadavg } from 'node:os';

export interface Figure {
  /** What was measured. */
  name: string;
  value: number;
  unit: 'ms' | 'MB/s' | 'MiB' | 'count';
  /** The anchor it is compared with, measured in the same run and printed in the same unit. */
  anchor?: { name: string; value: number };
  /**
   * The goal: a highest ratio to the anchor, or (for throughput) a lowest one, or a highest value.
   * Figures without a goal are printed for information.
   */
  goal?: { maxRatio: number } | { minRatio: number } | { atMost: number };
}

export const median = (values: number[]): number => percentile(values, 50);

export function percentile(values: number[], p: number): number {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
}

const digits = (value: number) => (Math.abs(value) >= 100 || Number.isInteger(value) ? 0 : 1);
const show = (value: number, unit: Figure['unit']) =>
  Number.isNaN(value)
    ? 'n/a'
    : unit === 'count'
      ? value.toFixed(digits(value))
      : `${value.toFixed(digits(value))} ${unit}`;

/** The figure's ratio to its anchor, or NaN without one. */
export const ratioOf = (f: Figure): number => (f.anchor ? f.value / f.anchor.value : NaN);

/** Whether the figure meets its goal; undefined when it has none. */
export function meetsGoal(f: Figure): boolean | undefined {
  const goal = f.goal;
  if (!goal) return undefined;
  if ('atMost' in goal) return f.value <= goal.atMost;
  const ratio = ratioOf(f);
  return 'maxRatio' in goal ? ratio <= goal.maxRatio : ratio >= goal.minRatio;
}

function goalText(f: Figure): string {
  const goal = f.goal;
  if (!goal) return '';
  const wanted =
    'atMost' in goal
      ? `≤ ${show(goal.atMost, f.unit)}`
      : 'maxRatio' in goal
        ? `≤ ${goal.maxRatio}×`
        : `≥ ${goal.minRatio}×`;
  return `${wanted} ${meetsGoal(f) ? 'met' : 'MISSED'}`;
}

/** Prints the figures as a table: value, anchor, ratio, goal. */
export function printFigures(title: string, figures: Figure[]): void {
  console.log(`\n${title}`);
  const nameWidth = Math.max(...figures.map((f) => f.name.length));
  const anchorWidth = Math.max(0, ...figures.map((f) => f.anchor?.name.length ?? 0));
  for (const f of figures) {
    const anchor = f.anchor
      ? `${f.anchor.name.padEnd(anchorWidth)} ${show(f.anchor.value, f.unit).padStart(9)}  ${ratioOf(f).toFixed(2).padStart(5)}×`
      : ''.padEnd(anchorWidth + 18);
    console.log(
      `  ${f.name.padEnd(nameWidth)} ${show(f.value, f.unit).padStart(9)}   ${anchor}   ${goalText(f)}`.trimEnd(),
    );
  }
}

/** The machine's load averages (1, 5 and 15 minutes), for the record beside the figures. */
export const loadAverage = (): string =>
  loadavg()
    .map((l) => l.toFixed(2))
    .join(' ');
