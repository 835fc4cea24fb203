import { describe, expect, it, vi } from 'vitest';
import { RequestFailedError } from '../wire/request';
import { endingOnRefusal } from './sessionEnd';

describe('endingOnRefusal', () => {
  it.each<[string, () => Promise<unknown>, boolean]>([
    ['a refused session', () => Promise.reject(new RequestFailedError('Session expired or invalid', 401)), true],
    ['a refused permission', () => Promise.reject(new RequestFailedError('Forbidden', 403)), false],
    ['an unreachable server', () => Promise.reject(new TypeError('Failed to fetch')), false],
  ])('tells of %s only when it is the session, and fails as before', async (_, failing, tells) => {
    const onRefused = vi.fn();
    const expected = await failing().catch((err: unknown) => err);
    const services = endingOnRefusal({ request: failing }, onRefused);
    await expect(services.request()).rejects.toEqual(expected);
    expect(onRefused).toHaveBeenCalledTimes(tells ? 1 : 0);
  });

  it('hands on answers, plain results and other fields as they are', async () => {
    const onRefused = vi.fn();
    const runner = { name: 'runner' };
    const screens = { Shell: () => null };
    const services = endingOnRefusal({ answer: async (n: number) => n + 1, runner: () => runner, screens }, onRefused);
    expect(await services.answer(1)).toBe(2);
    expect(services.runner()).toBe(runner);
    expect(services.screens).toBe(screens);
    expect(onRefused).not.toHaveBeenCalled();
  });
});
