#!/usr/bin/env python3
"""Writes JSON the way Python programs write datasets, for the array tests.

json_dump.py array IN.jsonl OUT.json LAYOUT   the lines as one array, laid out as
    json.dump(data, f, indent=...) writes it; LAYOUT is compact, tight (separators
    "," and ":"), 2, 4, tab or 2crlf (indent=2 with CRLF line ends)
json_dump.py lines IN.json OUT.jsonl          the elements of an array, one a line,
    without white space between tokens
json_dump.py spans IN.json                    each element's [start, end) byte range
"""
import json
import sys


def dump(data, layout):
    if layout == "compact":
        return json.dumps(data, ensure_ascii=False)
    if layout == "tight":
        return json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    indent = "\t" if layout == "tab" else int(layout.rstrip("crlf"))
    text = json.dumps(data, ensure_ascii=False, indent=indent) + "\n"
    return text.replace("\n", "\r\n") if layout.endswith("crlf") else text


def main():
    command = sys.argv[1]
    if command == "array":
        with open(sys.argv[2], encoding="utf-8") as f:
            data = [json.loads(line) for line in f if line.strip()]
        with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
            f.write(dump(data, sys.argv[4]))
    elif command == "lines":
        with open(sys.argv[2], encoding="utf-8") as f:
            data = json.load(f)
        with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
            f.write("".join(json.dumps(item, ensure_ascii=False, separators=(",", ":")) + "\n" for item in data))
    elif command == "spans":
        with open(sys.argv[2], "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")
        decoder = json.JSONDecoder()
        at = text.index("[") + 1
        spans = []
        while True:
            while text[at] in " \t\r\n,":
                at += 1
            if text[at] == "]":
                break
            _, end = decoder.raw_decode(text, at)
            spans.append([len(text[:at].encode("utf-8")), len(text[:end].encode("utf-8"))])
            at = end
        print(json.dumps(spans))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
