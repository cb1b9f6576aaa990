# A tight module-level integer loop: arithmetic, comparison and a jump per round.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 10000000
total = 0
i = 0
while i < size:
    total = total + i % 7
    i = i + 1
print(total)
