import { describe, expect, it, test } from 'vitest';
import { createLauncherClient, type FoundUpdate } from '../src/launcher';
import { fakeBridge } from './fake-bridge';

describe('launcher client', () => {
  describe('without a bridge (plain browser)', () => {
    const client = createLauncherClient(undefined);
    test.each([
      ['invoke', () => client.invoke('google_login')],
      ['listen', () => client.listen('engine-status', () => {})],
      ['checkUpdate', () => client.checkUpdate()],
      ['restart', () => client.restart()],
    ])('%s rejects with a clear error', async (_name, call) => {
      await expect(call()).rejects.toThrow(new Error('tidewick 런처 밖에서는 사용할 수 없습니다.'));
    });
  });

  it('passes commands and arguments through and keeps backend errors as they are', async () => {
    const fake = fakeBridge();
    fake.respond('start_engine', () => Promise.reject('엔진이 실행 중이 아닙니다.'));
    fake.respond('change_workspace', () => Promise.resolve('/picked'));
    const client = createLauncherClient(fake.bridge);

    await expect(client.invoke('change_workspace')).resolves.toBe('/picked');
    await expect(client.invoke('start_engine', { jwt: 't', email: null, name: null })).rejects.toBe('엔진이 실행 중이 아닙니다.');
    expect(fake.bridge.invoke.mock.calls).toEqual([
      ['change_workspace'],
      ['start_engine', { jwt: 't', email: null, name: null }],
    ]);
  });

  it('turns a bridge that throws into a rejection', async () => {
    const fake = fakeBridge();
    fake.bridge.invoke.mockImplementation(() => {
      throw new TypeError('bridge gone');
    });
    const pending = createLauncherClient(fake.bridge).invoke('engine_retry');
    await expect(pending).rejects.toThrow('bridge gone');
  });

  test.each([
    { found: null, expected: null },
    { found: undefined, expected: null },
    { found: { version: '0.2.0', offer: 3 }, expected: '0.2.0' },
  ])('checkUpdate with $found', async ({ found, expected }) => {
    const fake = fakeBridge();
    fake.bridge.update.check.mockResolvedValue(found as FoundUpdate | null);
    const client = createLauncherClient(fake.bridge);
    const update = await client.checkUpdate();
    if (expected === null) {
      expect(update).toBeNull();
      return;
    }
    expect(update?.version).toBe(expected);
    expect(fake.bridge.update.downloadAndInstall).not.toHaveBeenCalled();
    await update?.downloadAndInstall();
    expect(fake.bridge.update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(fake.bridge.update.downloadAndInstall).toHaveBeenCalledWith(found);
  });

  it('installs what its own check found, whatever a later check answers', async () => {
    const fake = fakeBridge();
    fake.bridge.update.check.mockResolvedValueOnce({ version: '0.2.0', offer: 1 });
    fake.bridge.update.check.mockRejectedValueOnce('the update server answered HTTP 503');
    const client = createLauncherClient(fake.bridge);
    const first = await client.checkUpdate();
    await expect(client.checkUpdate()).rejects.toBe('the update server answered HTTP 503');
    await first?.downloadAndInstall();
    expect(fake.bridge.update.downloadAndInstall).toHaveBeenCalledWith({ version: '0.2.0', offer: 1 });
  });

  it('checkUpdate and restart pass failures on', async () => {
    const fake = fakeBridge();
    fake.bridge.update.check.mockRejectedValue('manifest invalid');
    fake.bridge.process.restart.mockRejectedValue('cannot restart');
    const client = createLauncherClient(fake.bridge);
    await expect(client.checkUpdate()).rejects.toBe('manifest invalid');
    await expect(client.restart()).rejects.toBe('cannot restart');
  });
});
