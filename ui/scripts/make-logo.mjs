// Draws the product logo (a violet tile with a white "C" ring) and writes public/logo.png.
// Run once by hand: node scripts/make-logo.mjs. The PNG is committed.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const size = 256;
const px = Buffer.alloc(size * size * 4);
const c = (size - 1) / 2;
for (let y = 0; y < size; y++) {
  for (let x = 0; x < size; x++) {
    const i = (y * size + x) * 4;
    const t = (x + y) / (2 * size);
    let [r, g, b] = [Math.round(139 - 40 * t), Math.round(92 - 50 * t), Math.round(246 - 30 * t)];
    const dx = x - c, dy = y - c;
    const d = Math.hypot(dx, dy);
    const angle = Math.atan2(dy, dx);
    // The "C": a thick ring with an opening on the right.
    const ring = Math.min(Math.max(0, 1 - Math.abs(d - 70) / 22), 1);
    const open = Math.abs(angle) < 0.75 ? Math.max(0, 1 - (0.75 - Math.abs(angle)) * 12) : 1;
    const a = Math.min(1, Math.max(0, (22 - Math.abs(d - 70)) / 2)) * open * (ring > 0 ? 1 : 0);
    r = Math.round(r + (255 - r) * a); g = Math.round(g + (255 - g) * a); b = Math.round(b + (255 - b) * a);
    // A dot in the ring's opening: the listening ear.
    const dd = Math.hypot(x - (c + 70), y - c);
    const dot = Math.min(1, Math.max(0, (16 - dd) / 1.5));
    r = Math.round(r + (34 - r) * dot); g = Math.round(g + (197 - g) * dot); b = Math.round(b + (94 - b) * dot);
    px[i] = r; px[i + 1] = g; px[i + 2] = b; px[i + 3] = 255;
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let v = n;
  for (let k = 0; k < 8; k++) v = v & 1 ? 0xedb88320 ^ (v >>> 1) : v >>> 1;
  return v >>> 0;
});
const crc32 = (buf) => {
  let v = 0xffffffff;
  for (const byte of buf) v = crcTable[(v ^ byte) & 0xff] ^ (v >>> 8);
  return (v ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const raw = Buffer.alloc(size * (size * 4 + 1));
for (let y = 0; y < size; y++) {
  raw[y * (size * 4 + 1)] = 0;
  px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../public/logo.png', import.meta.url), png);
console.log(`logo.png: ${png.length} bytes`);
