// Makes icons/mark.svg the one source of the product mark for the page:
// - `virtual:tidewick-mark` exports its outline (`markPath`) to the page's script;
// - the build writes `favicon.svg`, the same outline in violet with a soft light;
// - the dev server serves that favicon too.
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';

const VIRTUAL_ID = 'virtual:tidewick-mark';
const RESOLVED_ID = '\0' + VIRTUAL_ID;

/** The `d` of the single <path> in the mark's SVG text; throws when the file is not shaped that way. */
export function markOutline(svg: string): string {
  const paths = svg.match(/<path\b[^>]*>/g) ?? [];
  if (paths.length !== 1) throw new Error(`the mark must hold exactly one <path>, found ${paths.length}`);
  const d = /\sd\s*=\s*("([^"]*)"|'([^']*)')/.exec(paths[0]);
  const outline = (d?.[2] ?? d?.[3] ?? '').trim().replace(/\s+/g, ' ');
  if (!outline) throw new Error('the mark\'s <path> has no outline (d attribute)');
  if (!/^[MmLlHhVvCcSsQqTtAaZz0-9eE.,+\- ]+$/.test(outline)) {
    throw new Error('the mark\'s outline holds characters that are not path data');
  }
  return outline;
}

export function faviconSvg(outline: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="48" height="46" viewBox="0 0 48 46" fill="none">
  <defs>
    <linearGradient id="tw-body" x1="12" y1="1" x2="36" y2="46" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#C4B1FF"/>
      <stop offset="0.5" stop-color="#8358FF"/>
      <stop offset="1" stop-color="#4A1DC9"/>
    </linearGradient>
    <radialGradient id="tw-light" cx="19" cy="13" r="24" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#FFFFFF" stop-opacity="0.75"/>
      <stop offset="0.4" stop-color="#F3EEFF" stop-opacity="0.25"/>
      <stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="tw-glow" cx="24" cy="44" r="22" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#E2D6FF" stop-opacity="0.45"/>
      <stop offset="1" stop-color="#E2D6FF" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <path fill="url(#tw-body)" d="${outline}"/>
  <path fill="url(#tw-light)" d="${outline}"/>
  <path fill="url(#tw-glow)" d="${outline}"/>
</svg>
`;
}

export function markPlugin(markFile: string): Plugin {
  const outline = () => markOutline(readFileSync(markFile, 'utf8'));

  return {
    name: 'tidewick-mark',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(markFile);
      return `export const markPath = ${JSON.stringify(outline())};\n`;
    },
    configureServer(server) {
      server.watcher.add(markFile);
      server.middlewares.use('/favicon.svg', (_req, res) => {
        res.setHeader('Content-Type', 'image/svg+xml');
        res.end(faviconSvg(outline()));
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'favicon.svg', source: faviconSvg(outline()) });
    },
  };
}
