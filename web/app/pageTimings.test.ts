import { describe, expect, it } from 'vitest';
import { DEFAULT_LINK_TIMINGS } from '../wire/realtimeLink';
import { DEFAULT_REQUEST_DEADLINES } from '../wire/request';
import { timingsFrom, type PageTimings } from './pageTimings';

describe('timingsFrom', () => {
  const defaults: PageTimings = { requests: DEFAULT_REQUEST_DEADLINES, link: DEFAULT_LINK_TIMINGS };

  it.each<[string, string | null, { requests?: object; link?: object }]>([
    ['nothing stored', null, {}],
    [
      'some fields of each',
      '{"requests":{"answerMs":1500},"link":{"echoMs":1500,"watchMs":200}}',
      { requests: { answerMs: 1500 }, link: { echoMs: 1500, watchMs: 200 } },
    ],
    ['values that are no positive numbers, and unknown fields', '{"link":{"echoMs":-1,"watchMs":"5","other":3}}', {}],
    ['a part that is no object', '{"requests":7,"link":null}', {}],
    ['no JSON', '{echoMs', {}],
    ['JSON that is no object', '7', {}],
  ])('reads the defaults, over them what is stored: %s', (_, stored, fields) => {
    expect(timingsFrom(stored)).toEqual({
      requests: { ...defaults.requests, ...fields.requests },
      link: { ...defaults.link, ...fields.link },
    });
  });
});
