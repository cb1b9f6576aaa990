# Nested loops over two lists: iteration of Python lists and arithmetic on their items.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
xs = list(range(size))
ys = list(range(size))
total = 0
for a in xs:
    for b in ys:
        total = total + a * b
print(total)
