// One browser and one server per test file.
import { after, before } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { launch, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function distDir() {
  if (process.env.STUDIO_DIST && fs.existsSync(path.join(process.env.STUDIO_DIST, 'index.html'))) return process.env.STUDIO_DIST;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brelvano-dist-'));
  execFileSync(process.execPath, [path.join(here, '..', 'build.mjs'), dir], { stdio: 'ignore' });
  return dir;
}

export function studioEnv() {
  const env = {};
  before(async () => {
    env.dist = distDir();
    const { server, base } = await startServer(env.dist);
    const browser = await launch();
    Object.assign(env, browser, { server, base });
  });
  after(async () => {
    await env.context?.close();
    env.server?.close();
    if (env.userDir) fs.rmSync(env.userDir, { recursive: true, force: true });
  });
  return env;
}
