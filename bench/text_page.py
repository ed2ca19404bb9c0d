#!/usr/bin/env python3
"""Writes a deterministic HTML page of about 5 MB for the text benchmarks.

Rows of links, entities and non-ASCII text, with the player configuration
(the value the extraction looks for) near the end, where real pages put it.
"""
import random
import sys

TARGET = 5 * 1024 * 1024
rng = random.Random(1234)
words = ["clip", "caf\u00e9", "na\u00efve", "video", "music", "r\u00e9sum\u00e9", "trailer", "live", "news", "\u00fcber"]
alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"

rows = ["<!DOCTYPE html>\n<html><head><title>Bench &amp; Page</title></head><body>\n"]
size = len(rows[0])
n = 0
config_written = False
while size < TARGET:
    n += 1
    vid = "".join(rng.choice(alphabet) for _ in range(11))
    title = " ".join(rng.choice(words) for _ in range(4))
    row = (f'<div class="item"><a href="/watch?v={vid}" title="{title} &amp; more {n}">'
           f'{title} &ndash; {n}</a><span class="views">{rng.randint(0, 10**6)} views</span></div>\n')
    if not config_written and size > TARGET * 0.85:
        row = ('<script>var player = {"VIDEO_URL":"http://media.invalid/v/9f8e7d6c.mp4",'
               '"title":"The clip"};</script>\n') + row
        config_written = True
    rows.append(row)
    size += len(row.encode())
rows.append("</body></html>\n")
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.writelines(rows)
