# Takeuchi's function: recursion with three arguments, about 3.4 million calls at its size.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 23


def tak(x, y, z):
    if y < x:
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    return z


print(tak(size, size - 6, 8))
