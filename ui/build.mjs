// Bundles Studio into one script (plus the mock back end, loaded only outside the shell),
// one style sheet and index.html.
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outdir = path.resolve(args.find((a) => !a.startsWith('--')) ?? path.join(here, 'dist'));
// The maker's help page; empty leaves the Help button out. The program opens only https pages,
// so another address would make a button that always fails.
const helpUrl = (args.find((a) => a.startsWith('--help-url=')) ?? '--help-url=').slice('--help-url='.length).trim();
if (helpUrl && !/^https:\/\/[^\s]+$/.test(helpUrl)) {
  console.error(`studio bundle: the help address must be an https URL, got "${helpUrl}"`);
  process.exit(1);
}
fs.rmSync(outdir, { recursive: true, force: true });
fs.mkdirSync(outdir, { recursive: true });

await esbuild.build({
  entryPoints: { app: path.join(here, 'src/main.tsx') },
  bundle: true,
  splitting: true,
  format: 'esm',
  target: ['es2020', 'safari15'],
  minify: true,
  sourcemap: false,
  outdir,
  chunkNames: '[name]-[hash]',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  legalComments: 'none',
  define: { __BRELVANO_HELP_URL__: JSON.stringify(helpUrl) },
  logLevel: 'warning',
});
fs.copyFileSync(path.join(here, 'src/styles.css'), path.join(outdir, 'app.css'));
fs.copyFileSync(path.join(here, 'index.html'), path.join(outdir, 'index.html'));
console.log(`studio bundle: ${fs.readdirSync(outdir).join(', ')}`);
