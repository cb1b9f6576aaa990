-- Counting into a table: a read with a default and a store per round.
local size = tonumber(arg[1]) or 1000000
local counts = {}
local distinct = 0
for i = 0, size - 1 do
  local k = i % 97
  local c = counts[k]
  if c == nil then distinct = distinct + 1 end
  counts[k] = (c or 0) + 1
end
print(distinct .. " " .. counts[0])
