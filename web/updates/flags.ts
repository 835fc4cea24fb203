// Server flags arrive as arbitrary JSON; any truthy value (true, a non-zero number, a non-empty
// text, an object or a list) counts as set, and false, null, 0, "" or a missing field as not set.
export function isSet(value: unknown): boolean {
  return Boolean(value);
}
