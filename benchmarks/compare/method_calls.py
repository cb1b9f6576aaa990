# A class's method called in a loop: a method lookup, a call with self and two attribute reads.
import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 2000000


class Line:
    def __init__(self, slope, offset):
        self.slope = slope
        self.offset = offset

    def at(self, x):
        return self.slope * x + self.offset


line = Line(3, 7)
total = 0
for i in range(size):
    total = total + line.at(i)
print(total)
