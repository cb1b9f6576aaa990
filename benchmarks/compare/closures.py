# A closure called in a loop: a captured value read on every call.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 2000000


def make_adder(n):
    return lambda x: x + n


add3 = make_adder(3)
total = 0
for i in range(size):
    total = add3(total)
print(total)
