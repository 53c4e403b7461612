#!/usr/bin/env python3
"""Writes a JSON Lines dataset of many short conversations, for the window benchmark.

Usage: gen_short_lines.py OUTPUT [LINES] [--seed N] [--msg1json]

Each line is a two-message chat with a root property ("lang", a table column), about
100 bytes long, so ten million lines make a file of about 1 GB. Every line is
valid JSON; one line in a thousand carries a broken JSON object in its content, so the
string validator has failures to colour. With --msg1json the user's message is a JSON
object written as a string ({"task": ..., "level": ..., "q": ...}), whose members the
table shows as columns when it reads the first message's JSON. The output depends only
on the arguments.
"""

import argparse
import random
import sys

WORDS = ("tea map sun rain code data note list city time road blue red cat dog sky "
         "tree book lamp door wind fish milk salt gold iron rock wave leaf snow").split()
LANGS = ["en", "en", "en", "fr", "de", "es", "ja"]
TASKS = ["qa", "chat", "code", "math"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("lines", nargs="?", type=int, default=10_000_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--msg1json", action="store_true")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    words = WORDS
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        chunk = []
        for i in range(args.lines):
            q = " ".join(rng.choice(words) for _ in range(2)) + "?"
            if args.msg1json:
                q = '{\\"task\\":\\"%s\\",\\"level\\":%d,\\"q\\":\\"%s\\"}' % (rng.choice(TASKS), rng.randrange(10), q)
            a = " ".join(rng.choice(words) for _ in range(2))
            if i % 1000 == 999:
                a = '{\\"broken\\": '
            chunk.append('{"lang":"%s","messages":[{"role":"user","content":"%s"},'
                         '{"role":"assistant","content":"%s"}]}\n' % (rng.choice(LANGS), q, a))
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
    return 0


if __name__ == "__main__":
    sys.exit(main())
