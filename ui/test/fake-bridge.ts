// A scriptable stand-in for the bridge the launcher injects.
import { vi } from 'vitest';
import type { FoundUpdate, LauncherBridge } from '../src/launcher';

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Responder = (args?: Record<string, unknown>) => Promise<unknown>;

/** `saved`: the page state the launcher kept from an earlier document. */
export function fakeBridge(saved: unknown = null) {
  const listeners = new Map<string, (payload: unknown) => void>();
  const responders = new Map<string, Responder>();

  const bridge = {
    invoke: vi.fn((command: string, args?: Record<string, unknown>) => {
      const respond = responders.get(command);
      return respond ? respond(args) : Promise.resolve(null);
    }),
    listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    }),
    update: {
      check: vi.fn((): Promise<FoundUpdate | null> => Promise.resolve(null)),
      downloadAndInstall: vi.fn((_update: FoundUpdate) => Promise.resolve()),
    },
    process: {
      restart: vi.fn(() => Promise.resolve()),
    },
    page: {
      saveState: vi.fn((state: unknown) => {
        saved = state;
        return Promise.resolve();
      }),
      restoreState: vi.fn((): Promise<unknown> => Promise.resolve(saved)),
    },
  } satisfies LauncherBridge;

  return {
    bridge,
    /** Answers every later call of `command` with what `respond` returns. */
    respond(command: string, respond: Responder) {
      responders.set(command, respond);
    },
    /** Delivers one `engine-status` event, as the backend would. */
    emitStatus(payload: unknown) {
      const handler = listeners.get('engine-status');
      if (!handler) throw new Error('the page has not subscribed to engine-status');
      handler(payload);
    },
    /** Delivers one event of another name, as the backend would. */
    emit(event: string, payload: unknown = null) {
      const handler = listeners.get(event);
      if (!handler) throw new Error('the page has not subscribed to ' + event);
      handler(payload);
    },
    commands: () => bridge.invoke.mock.calls.map(([command]) => command),
    /** The state the page saved last (null before it saves any). */
    saved: () => saved,
  };
}
