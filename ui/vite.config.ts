import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { markPlugin } from './plugins/mark';

// The product mark lives with the application icons, outside the page project.
const iconsDir = fileURLToPath(new URL('../icons', import.meta.url));
const markFile = `${iconsDir}/mark.svg`;

export default defineConfig({
  // The launcher serves the built files from the root of its own origin.
  base: '/',
  plugins: [markPlugin(markFile)],
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
    fs: { allow: ['.', iconsDir] },
  },
  preview: {
    host: '127.0.0.1',
    port: 4173,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script, one style sheet: no preload helper is needed.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.ts'],
  },
});
