# Counting into a dict: a get with a default and an item store per round.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
counts = {}
for i in range(size):
    k = i % 97
    counts[k] = counts.get(k, 0) + 1
print(len(counts), counts[0])
