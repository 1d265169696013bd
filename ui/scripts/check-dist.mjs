// Checks the built page in dist/ against what the launcher embeds and serves:
// the shell of index.html, the two hashed files it names, and the images.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const problems = [];
const check = (ok, what) => ok || problems.push(what);

const html = readFileSync(`${dist}index.html`, 'utf8');
const assets = readdirSync(`${dist}assets`).sort();
const script = assets.find((f) => /^index-[\w-]+\.js$/.test(f));
const style = assets.find((f) => /^index-[\w-]+\.css$/.test(f));

check(assets.length === 2 && script && style, `assets/ must hold index-<hash>.js and index-<hash>.css only, has: ${assets.join(', ')}`);
for (const file of ['Logo_Tidewick.svg', 'favicon.svg']) check(existsSync(dist + file), `${file} is missing`);

const expected = [
  '<!doctype html>',
  '<html lang="ko">',
  '<head>',
  '<meta charset="UTF-8" />',
  '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
  '<title>tidewick</title>',
  `<script type="module" crossorigin src="/assets/${script}"></script>`,
  `<link rel="stylesheet" crossorigin href="/assets/${style}">`,
  '</head>',
  '<body>',
  '<div id="app"></div>',
  '</body>',
  '</html>',
];
const lines = html.split('\n').map((l) => l.trim()).filter(Boolean);
check(JSON.stringify(lines) === JSON.stringify(expected), `index.html differs from the page shell:\n${html}`);

const favicon = readFileSync(`${dist}favicon.svg`, 'utf8');
check(favicon.includes('viewBox="0 0 48 46"'), 'favicon.svg must use the 48 x 46 view box');

if (problems.length) {
  console.error(`dist check failed:\n- ${problems.join('\n- ')}`);
  process.exit(1);
}
console.log(`dist check: index.html, assets/${script}, assets/${style}, Logo_Tidewick.svg, favicon.svg`);
