-- Nested loops over two lists (array tables): iteration and arithmetic on their items.
local size = tonumber(arg[1]) or 1000
local xs, ys = {}, {}
for i = 0, size - 1 do
  xs[#xs + 1] = i
  ys[#ys + 1] = i
end
local total = 0
for _, a in ipairs(xs) do
  for _, b in ipairs(ys) do
    total = total + a * b
  end
end
print(total)
