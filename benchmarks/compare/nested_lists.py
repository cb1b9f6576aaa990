# Nested loops over lists: iteration of Python lists and arithmetic on their items.
xs = list(range(600))
total = 0
for a in xs:
    for b in xs:
        total = total + a * b
result = total
