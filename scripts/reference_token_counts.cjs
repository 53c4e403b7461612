// Counts tokens with the npm `tiktoken` package, the reference our own tokenizer is
// checked and timed against. Reads a file with one JSON string a line and counts each
// string as encode_ordinary does (special tokens as plain text).
//
// Usage: node scripts/reference_token_counts.cjs ENCODING TEXTS_FILE [--total]
//   prints one count a line, or with --total: "tokens N seconds S", the time of the
//   counting alone (the file is read and decoded first).
'use strict';
const fs = require('fs');
const path = require('path');

const [encodingName, textsFile, mode] = process.argv.slice(2);
if (!encodingName || !textsFile) {
    process.stderr.write('usage: reference_token_counts.cjs ENCODING TEXTS_FILE [--total]\n');
    process.exit(2);
}
const { get_encoding } = require(path.join(__dirname, '..', 'node_modules', 'tiktoken'));
const encoding = get_encoding(encodingName);
const texts = fs.readFileSync(textsFile, 'utf8').split('\n').filter((line) => line.length > 0).map((line) => JSON.parse(line));

if (mode === '--total') {
    const start = process.hrtime.bigint();
    let tokens = 0;
    for (const text of texts) {
        tokens += encoding.encode_ordinary(text).length;
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    process.stdout.write(`tokens ${tokens} seconds ${seconds.toFixed(3)}\n`);
} else {
    process.stdout.write(texts.map((text) => encoding.encode_ordinary(text).length).join('\n') + '\n');
}
encoding.free();
