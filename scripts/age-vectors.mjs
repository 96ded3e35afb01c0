// Writes the age project's test vectors from the installed npm package cctv-age into a folder,
// one file per vector, named as the package names them. Vectors stored zlib-compressed are
// written inflated, without their "compressed" line, so that a reader needs no zlib.
// Usage: node scripts/age-vectors.mjs PACKAGE_DIR OUTPUT_DIR
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const [packageDir, outputDir] = process.argv.slice(2);
if (!packageDir || !outputDir) {
  console.error("usage: node scripts/age-vectors.mjs PACKAGE_DIR OUTPUT_DIR");
  process.exit(2);
}
const vectors = await import(pathToFileURL(path.join(packageDir, "index.js")).href);
fs.mkdirSync(outputDir, { recursive: true });
let count = 0;
for (const [name, bytes] of Object.entries(vectors)) {
  if (name === "default") continue;
  const data = Buffer.from(bytes);
  const split = data.indexOf("\n\n");
  if (split < 0) throw new Error(`vector ${name} has no blank line after its header`);
  const headerLines = data.subarray(0, split).toString("latin1").split("\n");
  let body = data.subarray(split + 2);
  if (headerLines.includes("compressed: zlib")) body = zlib.inflateSync(body);
  const header = headerLines.filter((line) => !line.startsWith("compressed: ")).join("\n");
  fs.writeFileSync(path.join(outputDir, name), Buffer.concat([Buffer.from(header + "\n\n", "latin1"), body]));
  count += 1;
}
console.log(`${count} age test vectors in ${outputDir}`);
