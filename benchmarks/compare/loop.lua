-- A tight main-chunk integer loop: arithmetic, comparison and a jump per round.
local size = tonumber(arg[1]) or 10000000
local total = 0
local i = 0
while i < size do
  total = total + i % 7
  i = i + 1
end
print(total)
