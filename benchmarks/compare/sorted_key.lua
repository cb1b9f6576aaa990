-- A closure made per round and used as the sort key of a fresh copy of the list: closures made
-- and dropped in a loop, and called back by table.sort (through a comparison closure).
local size = tonumber(arg[1]) or 1200000
local words = {"banana", "fig", "apricot", "kiwi", "melon"}
local total = 0
local s = nil
for i = 0, size - 1 do
  local key = function(w) return #w + i end
  s = {table.unpack(words)}
  table.sort(s, function(a, b) return key(a) < key(b) end)
  total = total + #s[1]
end
print(total .. " " .. table.concat(s, " "))
