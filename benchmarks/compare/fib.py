# Recursive Fibonacci: calls and returns dominate.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 32


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


print(fib(size))
