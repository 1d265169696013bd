// The small vector marks drawn inline on the screens.
import { markPath } from 'virtual:tidewick-mark';

const SVG_NS = 'http://www.w3.org/2000/svg';

type PathShape = { d: string; fill: string };

function svgMark(doc: Document, width: number, height: number, viewBox: string, paths: PathShape[]): SVGSVGElement {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(width));
  svg.setAttribute('height', String(height));
  svg.setAttribute('viewBox', viewBox);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  for (const shape of paths) {
    const path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('fill', shape.fill);
    path.setAttribute('d', shape.d);
    svg.append(path);
  }
  return svg;
}

export function appleMark(doc: Document): SVGSVGElement {
  return svgMark(doc, 18, 18, '0 0 24 24', [
    {
      fill: '#FFFFFF',
      d:
        'M16.37 12.76c-.02-2.3 1.88-3.41 1.97-3.46-1.07-1.57-2.74-1.78-3.33-1.8-1.42-.14-2.77.83-3.49.83-.72 0-1.83-.81-3.01-.79' +
        '-1.55.02-2.98.9-3.78 2.29-1.61 2.8-.41 6.94 1.16 9.21.77 1.11 1.68 2.36 2.88 2.31 1.16-.05 1.6-.75 3-.75s1.79.75 3.01.72' +
        'c1.25-.02 2.03-1.13 2.79-2.24.88-1.29 1.24-2.53 1.26-2.6-.03-.01-2.42-.93-2.46-3.69ZM14.07 6.01c.64-.77 1.07-1.84.95-2.91' +
        '-.92.04-2.03.61-2.69 1.38-.59.68-1.11 1.77-.97 2.82 1.02.08 2.07-.52 2.71-1.29Z',
    },
  ]);
}

export function googleMark(doc: Document): SVGSVGElement {
  return svgMark(doc, 18, 18, '0 0 24 24', [
    { fill: '#4285F4', d: 'M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92a5.06 5.06 0 0 1-2.2 3.32v2.77h3.57c2.08-1.92 3.27-4.74 3.27-8.1Z' },
    { fill: '#34A853', d: 'M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53H2.18v2.84A11 11 0 0 0 12 23Z' },
    { fill: '#FBBC05', d: 'M5.84 14.09A6.6 6.6 0 0 1 5.49 12c0-.73.13-1.43.35-2.09V7.07H2.18A11 11 0 0 0 1 12c0 1.78.43 3.45 1.18 4.93l3.66-2.84Z' },
    { fill: '#EA4335', d: 'M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15C17.45 2.09 14.97 1 12 1A11 11 0 0 0 2.18 7.07l3.66 2.84c.87-2.6 3.3-4.53 6.16-4.53Z' },
  ]);
}

/** The product mark as the rejection dialog shows it. */
export function dialogMark(doc: Document): SVGSVGElement {
  return svgMark(doc, 44, 42, '0 0 48 46', [{ fill: '#0915FF', d: markPath }]);
}
