# String building: f-strings of ints appended to a list and joined.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 300000
parts = []
for i in range(size):
    parts.append(f"{i}:{i * 2};")
s = "".join(parts)
print(len(s), s[-16:])
