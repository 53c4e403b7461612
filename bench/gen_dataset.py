#!/usr/bin/env python3
"""Writes a synthetic JSON Lines dataset of chat conversations for benchmarks.

Usage: gen_dataset.py OUTPUT [SIZE_MB] [--seed N]

The file mixes every message layout the application reads (plain role and content,
typed content blocks, parts lists, tool calls with JSON-text arguments, legacy function
calls, reasoning keys, think tags, direct message arrays, standalone messages) with
nested metadata, numbers of every kind and non-ASCII text. Every line is valid JSON.
The output depends only on the seed and the size: the same arguments give the same
bytes. SIZE_MB counts millions of bytes (default 300); writing stops after the first
line that reaches it.

The benchmarks' search terms are written into message texts (where the search looks)
in a known share of the lines, counted by line number from 0:
  "the"            every line;
  "ünïcödé"        lines 3, 23, 43, ... (one in 20), in turn as "ünïcödé", "Ünïcödé" and
                   "ÜNÏCÖDÉ"; in the lines written with ASCII escapes (about one in
                   five) it is stored as \\u escapes;
  "ünïcödé water"  lines 3, 203, 403, ... (one in 200): those of the lines above that
                   hold "ünïcödé" followed by "water";
  "water"          those lines and lines 13, 213, 413, ... (one in 100 in all);
  "zebra"          no line: no word the text is made of holds it.
Everything else in a line is what it would be without them: where the terms go and
their forms come from a random stream of their own. The counts are printed at the end.
"""

import argparse
import json
import random
import sys
import time

WORDS = (
    "the of and to in is that for it as with was on be at by this had not are but from "
    "or have an they which one you were her all she there would their we him been has "
    "when who will more no if out so said what up its about into than them can only "
    "other new some could time these two may then do first any my now such like our over "
    "man me even most made after also did many before must through back years where much "
    "your way well down should because each just those people how too little state good "
    "very make world still own see men work long get here between both life being under "
    "never day same another know while last might us great old year off come since against "
    "go came right used take three dataset model token prompt answer question function "
    "argument result value parser stream buffer record column filter search reasoning "
    "assistant user system weather forecast train ticket museum recipe garden river "
    "mountain library invoice summary translation keyboard window battery screen"
).split()

FOREIGN = (
    "café naïve façade déjà vu Zürich Straße Mädchen über año niño corazón "
    "São Paulo Kraków Ærø smörgåsbord Ελληνικά καλημέρα Москва привет мир "
    "東京 日本語 こんにちは ありがとう 中文 你好 世界 数据集 한국어 안녕하세요 "
    "مرحبا שלום नमस्ते ไทย 🙂 🚀 🎉 📚 ☕ 🐱 ✅ ❤️ 👍🏽 🇯🇵"
).split()

PUNCT = [".", ".", ".", ",", ",", "?", "!", ";", ":"]

# Search terms of the benchmarks and the lines that hold them (line number modulo).
EVERY_LINE_TERM = "the"
UNICODE_TERM_FORMS = ["ünïcödé", "Ünïcödé", "ÜNÏCÖDÉ"]
UNICODE_TERM_PERIOD = 20
RARE_TERM = "water"
PHRASE_PERIOD = 200
TERM_PHASE = 3
RARE_TERM_PHASE = 13  # apart from the lines of the Unicode term
ABSENT_TERM = "zebra"

ROLES_SYSTEM = ["system", "system", "system", "developer"]
ASSISTANT_NAMES = ["assistant", "assistant", "assistant", "assistant", "model", "gpt", "bot"]
TOOL_NAMES = ["get_weather", "search_web", "read_file", "run_python", "convert_currency",
              "book_table", "send_email", "lookup_city", "query_database", "translate"]
SOURCES = ["helpdesk", "agent-traces", "forum-scrape", "synthetic", "distilled", "translated"]
LANGS = ["en", "en", "en", "fr", "de", "es", "ja", "zh", "ko", "ru", "ar"]


def build_pools(rng):
    """Sentences and paragraphs drawn once, then recombined: text stays varied while
    generation stays fast."""
    sentences = []
    for _ in range(4000):
        n = rng.randint(4, 28)
        words = rng.choices(WORDS, k=n)
        if rng.random() < 0.25:
            words[rng.randrange(n)] = rng.choice(FOREIGN)
        if rng.random() < 0.08:
            i = rng.randrange(n)
            words[i] = '"' + words[i] + '"'
        if rng.random() < 0.04:
            words.append("C:\\Users\\data\\file_%d.txt" % rng.randint(1, 999))
        if rng.random() < 0.05:
            words.append("\t(%d%%)" % rng.randint(0, 100))
        s = " ".join(words)
        sentences.append(s[0].upper() + s[1:] + rng.choice(PUNCT))
    paragraphs = []
    for _ in range(1500):
        k = rng.randint(1, 5)
        sep = "\n" if rng.random() < 0.3 else " "
        paragraphs.append(sep.join(rng.choices(sentences, k=k)))
    codes = []
    for _ in range(200):
        name = rng.choice(WORDS)
        codes.append(
            "```python\ndef %s(items):\n    \"\"\"Return the %s items.\"\"\"\n"
            "    return [x for x in items if x.get(\"%s\") != %d]\n```"
            % (name, rng.choice(WORDS), rng.choice(WORDS), rng.randint(0, 99)))
    return sentences, paragraphs, codes


def check_absent_term():
    """Every text is made of these words and names, joined by spaces and punctuation, and
    of digits and hexadecimal ids: a term none of them holds cannot occur."""
    vocabulary = (list(WORDS) + FOREIGN + ROLES_SYSTEM + ASSISTANT_NAMES + TOOL_NAMES + SOURCES + LANGS
                  + UNICODE_TERM_FORMS + [RARE_TERM, EVERY_LINE_TERM])
    assert not any(ABSENT_TERM in word.lower() for word in vocabulary), ABSENT_TERM


def searched_texts(messages):
    """(holder, key) of each message text the search reads and that is not JSON text."""
    slots = []
    for m in messages:
        if not isinstance(m, dict):
            continue
        content = m.get("content")
        if isinstance(content, str):
            slots.append((m, "content"))
        elif isinstance(content, list):
            for block in content:
                if isinstance(block, dict) and block.get("type") in ("text", "thinking"):
                    slots.append((block, block["type"]))
        for part in m.get("parts") or []:
            if isinstance(part, dict) and isinstance(part.get("text"), str):
                slots.append((part, "text"))
        if isinstance(m.get("reasoning_content"), str):
            slots.append((m, "reasoning_content"))
    return [(holder, key) for holder, key in slots if not holder[key].lstrip().startswith(("{", "["))]


class TermPlanter:
    """Writes the benchmark terms into the texts of the lines due to hold them."""

    def __init__(self, seed):
        self.rng = random.Random("%d/search terms" % seed)
        phrase = UNICODE_TERM_FORMS[0] + " " + RARE_TERM
        self.counts = {EVERY_LINE_TERM: 0, UNICODE_TERM_FORMS[0]: 0, RARE_TERM: 0, phrase: 0}

    @staticmethod
    def terms_for(line):
        terms = [EVERY_LINE_TERM]
        if line % UNICODE_TERM_PERIOD == TERM_PHASE:
            form = UNICODE_TERM_FORMS[(line // UNICODE_TERM_PERIOD) % len(UNICODE_TERM_FORMS)]
            terms.append(form + " " + RARE_TERM if line % PHRASE_PERIOD == TERM_PHASE else form)
        if line % PHRASE_PERIOD == RARE_TERM_PHASE:
            terms.append(RARE_TERM)
        return terms

    def plant(self, line, messages):
        slots = searched_texts(messages)
        if not slots:
            return
        terms = self.terms_for(line)
        for term in terms:
            holder, key = slots[self.rng.randrange(len(slots))]
            text = holder[key]
            spaces = [i for i, c in enumerate(text) if c == " "]
            at = self.rng.choice(spaces) + 1 if spaces and self.rng.random() < 0.9 else 0
            holder[key] = text[:at] + term + (" " if at < len(text) else "") + text[at:]
        planted = "\n".join(terms).lower()
        for term in self.counts:
            self.counts[term] += term in planted


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.sentences, self.paragraphs, self.codes = build_pools(self.rng)
        self.counter = 0
        self.lines = 0
        self.planter = TermPlanter(seed)

    # ---- text ----------------------------------------------------------------
    def short(self):
        return self.rng.choice(self.sentences)

    def text(self):
        r = self.rng.random()
        if r < 0.5:
            return self.short()
        if r < 0.9:
            return "\n\n".join(self.rng.choices(self.paragraphs, k=self.rng.randint(1, 2)))
        if r < 0.97:
            return (self.rng.choice(self.paragraphs) + "\n\n" + self.rng.choice(self.codes)
                    + "\n\n" + self.short())
        if r < 0.999:
            return "\n\n".join(self.rng.choices(self.paragraphs, k=self.rng.randint(6, 20)))
        # a rare very long message (tens to hundreds of kilobytes)
        return "\n\n".join(self.rng.choices(self.paragraphs, k=self.rng.randint(60, 400)))

    # ---- values ----------------------------------------------------------------
    def number(self):
        r = self.rng.random()
        if r < 0.4:
            return self.rng.randint(-1000, 100000)
        if r < 0.75:
            return round(self.rng.uniform(-100, 100), self.rng.randint(0, 6))
        if r < 0.85:
            return self.rng.random() * 10 ** self.rng.randint(-12, 20)
        if r < 0.95:
            return self.rng.randint(0, 2 ** 62)
        return self.rng.randint(2 ** 64, 2 ** 100)  # too big for 64 bits

    def arguments(self, tool):
        rng = self.rng
        args = {"query": self.short(), "limit": rng.randint(1, 50)}
        if rng.random() < 0.5:
            args["filters"] = {"lang": rng.choice(LANGS), "min_score": round(rng.random(), 3),
                               "tags": rng.sample(WORDS, rng.randint(0, 4))}
        if tool == "run_python":
            args = {"code": rng.choice(self.codes).strip("`").replace("python\n", "", 1)}
        return json.dumps(args, ensure_ascii=rng.random() < 0.5)

    def tool_result_text(self):
        rng = self.rng
        return json.dumps({"status": rng.choice(["ok", "ok", "ok", "error"]),
                           "items": [{"id": rng.randint(1, 10 ** 9), "title": self.short(),
                                      "score": round(rng.random(), 4)}
                                     for _ in range(rng.randint(0, 5))],
                           "elapsed_ms": rng.randint(1, 5000)}, ensure_ascii=False)

    def metadata(self):
        rng = self.rng
        md = {
            "source": {"name": rng.choice(SOURCES), "version": "%d.%d" % (rng.randint(1, 5), rng.randint(0, 20)),
                       "shard": rng.randint(0, 511)},
            "language": rng.choice(LANGS),
            "quality": {"score": round(rng.random() * 10, 2), "reviewed": rng.random() < 0.3,
                        "reviewer": None if rng.random() < 0.5 else "annotator_%d" % rng.randint(1, 80)},
            "tags": rng.sample(WORDS, rng.randint(0, 5)),
        }
        if rng.random() < 0.3:
            md["stats"] = {"tokens": {"prompt": rng.randint(10, 9000), "completion": rng.randint(1, 4000)},
                           "latency_s": round(rng.uniform(0.05, 40), 3), "checksum": self.number()}
        if rng.random() < 0.1:
            md["notes"] = self.short()
        return md

    # ---- messages ----------------------------------------------------------------
    def plain_pair(self, assistant):
        return [{"role": "user", "content": self.text()}, {"role": assistant, "content": self.text()}]

    def tool_call_openai(self, assistant, legacy):
        rng = self.rng
        tool = rng.choice(TOOL_NAMES)
        msgs = [{"role": "user", "content": self.short()}]
        if legacy:
            msgs.append({"role": assistant, "content": None,
                         "function_call": {"name": tool, "arguments": self.arguments(tool)}})
            msgs.append({"role": "function", "name": tool, "content": self.tool_result_text()})
        else:
            calls = []
            for _ in range(rng.choice([1, 1, 1, 2, 3])):
                self.counter += 1
                calls.append({"id": "call_%08x" % self.counter, "type": "function",
                              "function": {"name": tool, "arguments": self.arguments(tool)}})
            msgs.append({"role": assistant, "content": rng.choice([None, "", self.short()]), "tool_calls": calls})
            for c in calls:
                msgs.append({"role": "tool", "tool_call_id": c["id"], "content": self.tool_result_text()})
        msgs.append({"role": assistant, "content": self.text()})
        return msgs

    def blocks_exchange(self, assistant):
        rng = self.rng
        self.counter += 1
        tid = "toolu_%010d" % self.counter
        tool = rng.choice(TOOL_NAMES)
        first = []
        if rng.random() < 0.5:
            first.append({"type": "thinking", "thinking": self.text(), "signature": "%032x" % rng.getrandbits(128)})
        first.append({"type": "text", "text": self.short()})
        first.append({"type": "tool_use", "id": tid, "name": tool,
                      "input": {"query": self.short(), "page": rng.randint(1, 9)}})
        return [
            {"role": "user", "content": [{"type": "text", "text": self.text()}]},
            {"role": assistant, "content": first},
            {"role": "user", "content": [{"type": "tool_result", "tool_use_id": tid, "content": self.tool_result_text()}]},
            {"role": assistant, "content": [{"type": "text", "text": self.text()}]},
        ]

    def parts_exchange(self):
        rng = self.rng
        model_parts = []
        if rng.random() < 0.4:
            model_parts.append({"text": self.text(), "thought": True})
        if rng.random() < 0.3:
            tool = rng.choice(TOOL_NAMES)
            model_parts.append({"function_call": {"name": tool, "args": {"q": self.short(), "n": rng.randint(1, 20)}}})
            return [{"role": "user", "parts": [{"text": self.text()}]},
                    {"role": "model", "parts": model_parts},
                    {"role": "user", "parts": [{"function_response": {"name": tool, "response": {
                        "result": self.short(), "count": rng.randint(0, 100)}}}]},
                    {"role": "model", "parts": [{"text": self.text()}]}]
        model_parts.append({"text": self.text()})
        return [{"role": "user", "parts": [{"text": self.text()}]}, {"role": "model", "parts": model_parts}]

    def reasoning_pair(self, assistant):
        rng = self.rng
        if rng.random() < 0.5:
            return [{"role": "user", "content": self.text()},
                    {"role": assistant, "reasoning_content": self.text(), "content": self.text()}]
        tag = "think" if rng.random() < 0.85 else "thought"
        return [{"role": "user", "content": self.text()},
                {"role": assistant, "content": "<%s>\n%s\n</%s>\n\n%s" % (tag, self.text(), tag, self.text())}]

    def conversation(self):
        rng = self.rng
        assistant = rng.choice(ASSISTANT_NAMES)
        dialect = rng.random()
        msgs = []
        if rng.random() < 0.4:
            msgs.append({"role": rng.choice(ROLES_SYSTEM), "content": self.text()})
        turns = rng.choice([1, 1, 1, 1, 2, 2, 3, 4, 6, 12])
        for _ in range(turns):
            if dialect < 0.40:
                msgs += self.plain_pair(assistant)
            elif dialect < 0.55:
                msgs += self.tool_call_openai(assistant, legacy=rng.random() < 0.15)
            elif dialect < 0.70:
                msgs += self.blocks_exchange(assistant)
            elif dialect < 0.80:
                msgs += self.parts_exchange()
            elif dialect < 0.92:
                msgs += self.reasoning_pair(assistant)
            else:
                pick = rng.randrange(4)
                msgs += [self.plain_pair, self.reasoning_pair,
                         lambda a: self.tool_call_openai(a, False), self.blocks_exchange][pick](assistant)
        if rng.random() < 0.1:
            msgs.append({"role": "user", "content": self.short()})  # unanswered
        if rng.random() < 0.05:
            msgs.insert(0, {"role": "user", "content": json.dumps(
                {"task": rng.choice(WORDS), "input": self.short(), "k": rng.randint(1, 9)}, ensure_ascii=False)})
        return msgs, dialect

    def line(self):
        rng = self.rng
        self.counter += 1
        msgs, dialect = self.conversation()
        shape = rng.random()
        if shape < 0.03:
            value = msgs  # a direct message array
        elif shape < 0.05:
            value = msgs[-1]  # a standalone message
            if "content" not in value and "parts" not in value:
                value = msgs
        else:
            key = "contents" if 0.70 <= dialect < 0.80 else ("conversations" if shape < 0.15 else "messages")
            value = {"id": "conv-%09d" % self.counter, key: msgs}
            if rng.random() < 0.9:
                value["metadata"] = self.metadata()
            if rng.random() < 0.5:
                value["source"] = rng.choice(SOURCES)
                value["created"] = 1_600_000_000 + rng.randint(0, 150_000_000)
            if rng.random() < 0.02:
                value["score"] = rng.choice([float("nan"), float("inf"), float("-inf")])
        self.planter.plant(self.lines, [value] if value is msgs[-1] else msgs)
        self.lines += 1
        text = json.dumps(value, ensure_ascii=rng.random() < 0.2)
        return text + ("\r\n" if rng.random() < 0.01 else "\n")


def main():
    ap = argparse.ArgumentParser(description="Write a synthetic mixed-dialect JSONL dataset.")
    ap.add_argument("output", help="path of the file to write")
    ap.add_argument("size_mb", nargs="?", type=float, default=300.0,
                    help="approximate size in millions of bytes (default 300)")
    ap.add_argument("--seed", type=int, default=20240417, help="random seed (default 20240417)")
    args = ap.parse_args()

    target = int(args.size_mb * 1_000_000)
    check_absent_term()
    gen = Generator(args.seed)
    started = time.monotonic()
    written = 0
    lines = 0
    chunk = []
    chunk_bytes = 0
    with open(args.output, "wb") as out:
        while written < target:
            data = gen.line().encode("utf-8")
            chunk.append(data)
            chunk_bytes += len(data)
            written += len(data)
            lines += 1
            if chunk_bytes >= 8 << 20:
                out.write(b"".join(chunk))
                chunk.clear()
                chunk_bytes = 0
        out.write(b"".join(chunk))
    print("wrote %s: %d lines, %d bytes in %.1f s" % (args.output, lines, written, time.monotonic() - started),
          file=sys.stderr)
    print("lines holding each search term: %s; %s: 0" % (
        ", ".join("%s %d" % (term, n) for term, n in gen.planter.counts.items()), ABSENT_TERM), file=sys.stderr)


if __name__ == "__main__":
    main()
