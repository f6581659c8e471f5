// A loopback HTTPS stand-in for a tool's release service.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { FIXTURES, run, startFixtureServer } from './children';

export interface ReleaseServer {
  // https://127.0.0.1:PORT, without a trailing slash: the folder that holds
  // the release's files, as TESSARO_YTDLP_RELEASE_URL wants it.
  url: string;
  // The test authority that signed the server's certificate, for CURL_CA_BUNDLE.
  caFile: string;
  stop(): Promise<void>;
}

// A loopback stand-in for a tool's release service: serves `files` (name, which
// may hold folders, to content) over HTTPS with tests/fixtures/release_server.py, under a
// certificate of a throwaway authority from tests/fixtures/make_tls.sh.
export async function startReleaseServer(
  files: Record<string, string | Uint8Array>,
): Promise<ReleaseServer> {
  const dir = await mkdtemp(join(tmpdir(), 'tessaro-e2e-release-'));
  const folder = join(dir, 'release');
  const tls = join(dir, 'tls');
  const cleanUp = () => rm(dir, { recursive: true, force: true });
  try {
    await run('bash', [join(FIXTURES, 'make_tls.sh'), tls]);
    await mkdir(folder);
    for (const [name, content] of Object.entries(files)) {
      await mkdir(dirname(join(folder, name)), { recursive: true });
      await writeFile(join(folder, name), content);
    }
  } catch (e) {
    await cleanUp();
    throw e;
  }
  const server = await startFixtureServer(
    'release_server.py',
    [folder, join(tls, 'server.pem'), join(tls, 'server.key')],
    cleanUp,
  );
  return {
    url: `https://127.0.0.1:${server.port}`,
    caFile: join(tls, 'ca.pem'),
    stop: server.stop,
  };
}
