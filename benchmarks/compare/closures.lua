-- A closure called in a loop: a captured value (upvalue) read on every call.
local size = tonumber(arg[1]) or 2000000

local function make_adder(n)
  return function(x) return x + n end
end

local add3 = make_adder(3)
local total = 0
for i = 0, size - 1 do
  total = add3(total)
end
print(total)
