# Closures called in a loop: a captured value read on every call.
def make_adder(n):
    return lambda x: x + n


add3 = make_adder(3)
total = 0
for i in range(500000):
    total = add3(total)
result = total
