// Writes public/favicon.ico: the murvel mark (a prompt chevron and a cursor on
// a dark rounded square) as 16, 24, 32 and 64 pixel 32-bit images.
// Run from web/: node scripts/make-favicon.mjs
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SIZES = [16, 24, 32, 64];
const SUBSAMPLES = 4;

const BACKGROUND = [0x22, 0x22, 0x22];
const CHEVRON = [0xa5, 0xad, 0xbd];
const CURSOR = [137, 201, 137];

function inRoundedSquare(x, y, radius) {
  const cx = Math.min(Math.max(x, radius), 1 - radius);
  const cy = Math.min(Math.max(y, radius), 1 - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Colour of one point of the unit square, or null outside the mark.
function colourAt(x, y) {
  if (!inRoundedSquare(x, y, 0.2)) return null;
  const tip = [0.5, 0.5];
  const halfWidth = 0.065;
  if (
    distanceToSegment(x, y, [0.22, 0.27], tip) <= halfWidth ||
    distanceToSegment(x, y, [0.22, 0.73], tip) <= halfWidth
  ) {
    return CHEVRON;
  }
  if (x >= 0.56 && x <= 0.8 && y >= 0.66 && y <= 0.77) return CURSOR;
  return BACKGROUND;
}

// RGBA pixels, top row first, each the average of SUBSAMPLES² points.
function renderImage(size) {
  const pixels = Buffer.alloc(size * size * 4);
  for (let row = 0; row < size; row += 1) {
    for (let col = 0; col < size; col += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let covered = 0;
      for (let sy = 0; sy < SUBSAMPLES; sy += 1) {
        for (let sx = 0; sx < SUBSAMPLES; sx += 1) {
          const c = colourAt((col + (sx + 0.5) / SUBSAMPLES) / size, (row + (sy + 0.5) / SUBSAMPLES) / size);
          if (!c) continue;
          r += c[0];
          g += c[1];
          b += c[2];
          covered += 1;
        }
      }
      const at = (row * size + col) * 4;
      if (covered > 0) {
        pixels[at] = Math.round(r / covered);
        pixels[at + 1] = Math.round(g / covered);
        pixels[at + 2] = Math.round(b / covered);
        pixels[at + 3] = Math.round((255 * covered) / SUBSAMPLES ** 2);
      }
    }
  }
  return pixels;
}

// A DIB as ICO stores it: header with doubled height, BGRA rows bottom-up,
// then the 1-bit transparency mask, rows padded to 4 bytes.
function encodeDib(size, rgba) {
  const maskRow = Math.ceil(size / 32) * 4;
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(0, 16);
  header.writeUInt32LE(size * size * 4 + maskRow * size, 20);
  const colour = Buffer.alloc(size * size * 4);
  const mask = Buffer.alloc(maskRow * size);
  for (let row = 0; row < size; row += 1) {
    const out = size - 1 - row;
    for (let col = 0; col < size; col += 1) {
      const src = (row * size + col) * 4;
      const dst = (out * size + col) * 4;
      colour[dst] = rgba[src + 2];
      colour[dst + 1] = rgba[src + 1];
      colour[dst + 2] = rgba[src];
      colour[dst + 3] = rgba[src + 3];
      if (rgba[src + 3] === 0) mask[out * maskRow + (col >> 3)] |= 0x80 >> (col & 7);
    }
  }
  return Buffer.concat([header, colour, mask]);
}

export function makeIco(sizes = SIZES) {
  const images = sizes.map((size) => encodeDib(size, renderImage(size)));
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    head.writeUInt8(size, entry);
    head.writeUInt8(size, entry + 1);
    head.writeUInt16LE(1, entry + 4);
    head.writeUInt16LE(32, entry + 6);
    head.writeUInt32LE(images[i].length, entry + 8);
    head.writeUInt32LE(offset, entry + 12);
    offset += images[i].length;
  });
  return Buffer.concat([head, ...images]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const target = new URL('../public/favicon.ico', import.meta.url);
  writeFileSync(target, makeIco());
  console.log(`wrote ${fileURLToPath(target)}`);
}
