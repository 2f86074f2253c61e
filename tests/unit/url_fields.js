// Prints what Node's URL makes of each corpus line, for the decomposer's
// oracle test: per URL line "<line>\tOK\t<href>\t<username>\t<hostname>\t
// <pathname>\t<search>\t<hash>" or "<line>\tERR". Corpus format: one URL a
// line, "# " starts a comment, "!refused " a line the decomposer refuses,
// escapes \t \n \r \\ and \x with two hex digits (one byte) stand for the bytes.
'use strict';
const fs = require('fs');

function decode(line) {
  const bytes = [];
  for (let i = 0; i < line.length; ++i) {
    if (line[i] === 0x5c && i + 1 < line.length) {
      const e = String.fromCharCode(line[i + 1]);
      if (e === 't') { bytes.push(9); ++i; continue; }
      if (e === 'n') { bytes.push(10); ++i; continue; }
      if (e === 'r') { bytes.push(13); ++i; continue; }
      if (e === '\\') { bytes.push(0x5c); ++i; continue; }
      const hex = i + 3 < line.length ? Buffer.from(line.subarray(i + 2, i + 4)).toString() : '';
      if (e === 'x' && /^[0-9a-fA-F]{2}$/.test(hex)) {
        bytes.push(parseInt(hex, 16));
        i += 3;
        continue;
      }
    }
    bytes.push(line[i]);
  }
  return Buffer.from(bytes).toString('utf8');
}

const data = fs.readFileSync(process.argv[2]);
let start = 0, number = 0;
const out = [];
while (start < data.length) {
  let end = data.indexOf(0x0a, start);
  if (end < 0) end = data.length;
  let line = data.subarray(start, end);
  start = end + 1;
  ++number;
  if (line.length === 0 || line.toString().startsWith('# ')) continue;
  if (line.toString().startsWith('!refused ')) line = line.subarray(9);
  try {
    const u = new URL(decode(line));
    out.push([number, 'OK', u.href, u.username, u.hostname, u.pathname, u.search, u.hash].join('\t'));
  } catch (e) {
    out.push(number + '\tERR');
  }
}
process.stdout.write(out.join('\n') + '\n');
