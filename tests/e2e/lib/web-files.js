'use strict';
// The served form of a page or the stylesheet, expanded from src/api/web the way
// src/api/embed_web.cmake does it when the daemon is built: a line holding only
// "/* @include parts/x */" or "<!-- @include parts/x -->" becomes that file, each line
// indented like the marker. The daemon journeys check that both give the same bytes.
const fs = require('node:fs');
const path = require('node:path');

const WEB_DIR = path.resolve(__dirname, '../../../src/api/web');
const MARKER = /^( *)(?:\/\*|<!--) @include ([a-z_/]+\.[a-z]+) (?:\*\/|-->)/m;

function expand(text) {
  for (let m = MARKER.exec(text); m; m = MARKER.exec(text)) {
    const indent = m[1];
    const part = fs.readFileSync(path.join(WEB_DIR, m[2]), 'utf8')
      .replace(/\n$/, '')
      .split('\n')
      .map((line) => (line ? indent + line : line))
      .join('\n');
    text = text.split(m[0]).join(part);
  }
  return text;
}

function webFile(name) {
  return Buffer.from(expand(fs.readFileSync(path.join(WEB_DIR, name), 'utf8')), 'utf8');
}

module.exports = { webFile, WEB_DIR };
