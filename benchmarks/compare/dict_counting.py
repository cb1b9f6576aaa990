# Counting into a dict: membership tests, item reads and item writes.
counts = {}
for i in range(300000):
    k = i % 97
    if k in counts:
        counts[k] = counts[k] + 1
    else:
        counts[k] = 1
result = counts[5]
