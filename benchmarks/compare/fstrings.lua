-- String building: formatted ints appended to a table and concatenated.
local size = tonumber(arg[1]) or 300000
local parts = {}
for i = 0, size - 1 do
  parts[#parts + 1] = string.format("%d:%d;", i, i * 2)
end
local s = table.concat(parts)
print(#s .. " " .. s:sub(-16))
