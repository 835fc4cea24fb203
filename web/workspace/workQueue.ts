/**
 * Work in two lanes: first what the latest list needs, in its order, which each new list replaces;
 * then what waits behind it (a history still arriving, long walks put back), which stays.
 */
export class WorkQueue<T> {
  private front: T[] = [];
  private frontHead = 0;
  private back: T[] = [];
  private backHead = 0;

  /** Puts the latest list's work in place of the previous list's. */
  replaceFront(items: T[]): void {
    this.front = items;
    this.frontHead = 0;
  }

  pushBack(item: T): void {
    this.back.push(item);
  }

  dropBack(): void {
    this.back = [];
    this.backHead = 0;
  }

  clear(): void {
    this.replaceFront([]);
    this.dropBack();
  }

  get pending(): boolean {
    return this.frontHead < this.front.length || this.backHead < this.back.length;
  }

  next(): T | undefined {
    if (this.frontHead < this.front.length) return this.front[this.frontHead++];
    if (this.backHead < this.back.length) return this.back[this.backHead++];
    // Both done: let go of what they held.
    this.clear();
    return undefined;
  }
}
