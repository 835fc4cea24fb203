// Services are objects of operations; a caller that changes how every operation runs (whose
// session its requests carry, what a refusal does) wraps each of them the same way.

/** One call of an operation with its arguments, made on the object it came from. */
export type OperationCall = (args: unknown[]) => unknown;

/**
 * The same object, each function field replaced by what `wrap` makes of its call; other fields
 * are handed on as they are.
 */
export function wrapOperations<T extends object>(
  operations: T,
  wrap: (call: OperationCall) => (...args: unknown[]) => unknown,
): T {
  const wrapped: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(operations)) {
    wrapped[name] = typeof value === 'function' ? wrap((args) => value.apply(operations, args)) : value;
  }
  return wrapped as T;
}
