#!/usr/bin/env python3
"""Remakes the originals and lh5.lzh, the LHA archive that the decoder's
independent check reads. The archive is made by Debian's jlha (jlha-utils):
its -lh5- method uses the same bit stream as packed blocks, with an 8 KiB
window and 4-bit distance counts. One member per header level (0, 1, 2,
then 0 again), since the test parses all three.

  text.txt  words with line breaks: short codes, many matches
  ramp.bin  a repetitive binary pattern: long matches
  rare.bin  random 7-bit bytes with 64 high bytes once each: literal codes
            longer than 12 bits
  skew.bin  bytes drawn with halving frequencies: distance codes longer
            than 8 bits, and a stream whose last byte holds more than one
            symbol (the end rule drops the last one)
"""
import os
import random
import subprocess

os.chdir(os.path.dirname(os.path.abspath(__file__)))

random.seed(7)
words = ("the packed block holds an image of a castle under a red sky while "
         "the window slides over bytes").split()
text = []
for i in range(700):
    text.append(random.choice(words))
    if i % 11 == 10:
        text.append("\n")
with open("text.txt", "w") as f:
    f.write(" ".join(text))

ramp = bytearray()
for i in range(1000):
    ramp += bytes([i & 0xFF, (i >> 3) & 0xFF, 0, 0, 0x55])
with open("ramp.bin", "wb") as f:
    f.write(ramp)

random.seed(5)
rare = bytearray(random.randrange(128) for _ in range(6000))
for value in range(128, 256, 2):
    rare.insert(random.randrange(len(rare)), value)
with open("rare.bin", "wb") as f:
    f.write(rare)

random.seed(99)
skew = bytearray()
while len(skew) < 5000:
    k = 0
    while random.random() < 0.5 and k < 40:
        k += 1
    skew.append((k * 37) & 0xFF)
with open("skew.bin", "wb") as f:
    f.write(skew)

for old in ("lh5.lzh", "lh5.bak"):
    if os.path.exists(old):
        os.remove(old)
for level, name in (("0", "text.txt"), ("1", "ramp.bin"), ("2", "rare.bin"), ("0", "skew.bin")):
    subprocess.run(["jlha", "a" + level + "o5", "lh5.lzh", name], check=True)
if os.path.exists("lh5.bak"):  # jlha keeps the archive before each addition
    os.remove("lh5.bak")
