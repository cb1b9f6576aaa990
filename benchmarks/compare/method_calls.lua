-- A method of a metatable-backed object called in a loop: a lookup through __index, a call
-- with self and two field reads.
local size = tonumber(arg[1]) or 2000000

local Line = {}
Line.__index = Line

function Line.new(slope, offset)
  return setmetatable({slope = slope, offset = offset}, Line)
end

function Line:at(x)
  return self.slope * x + self.offset
end

local line = Line.new(3, 7)
local total = 0
for i = 0, size - 1 do
  total = total + line:at(i)
end
print(total)
