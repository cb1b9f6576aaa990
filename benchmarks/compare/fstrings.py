# String building with f-strings.
s = ""
for i in range(50000):
    s = f"{i}:{i * 2};"
count = 0
for i in range(50000):
    count = count + len(f"<{i}>")
result = count
