# A closure made per round and handed to sorted as its key: function objects made and dropped
# in a loop, and called back by sorted.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 1200000
words = ["banana", "fig", "apricot", "kiwi", "melon"]
total = 0
s = None
for i in range(size):
    s = sorted(words, key=lambda w: len(w) + i)
    total = total + len(s[0])
print(total, " ".join(s))
